// The exported entries. Each one asks the testing aids who decides the call,
// carries it out (operations.cc) or plays the scripted part, writes its
// journal line, and lets no exception out to the C caller.
#include "cawvapi.h"

#include <new>

#include "journal.h"
#include "names.h"
#include "operations.h"
#include "testing_aids.h"

namespace cawv {
namespace {

using Kind = CallDecision::Kind;

// Running out of memory or of handle numbers arrives as bad_alloc and keeps a code of its own;
// whatever else is thrown counts as CAWV_E_STORAGE. An exception outside this wrapper would end
// the process at the noexcept of the helpers below.
template <class Work>
std::int32_t Guarded(Work work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return CAWV_E_NO_MEMORY;
  } catch (...) {
    return CAWV_E_STORAGE;
  }
}

// The result of a call that is not a release.
template <class Work>
std::int32_t Decide(const CallDecision& decision, Work work) noexcept {
  // Only kCarryOut runs the work. A scripted code is returned without a look at the arguments, so
  // even null pointers and dead handles get it, and a malformed decision does nothing at all.
  switch (decision.kind) {
    case Kind::kCarryOut:
      return Guarded(work);
    case Kind::kScripted:
      return decision.code;
    case Kind::kMalformed:
      break;
  }
  return CAWV_E_INVALID_ARGUMENT;
}

// A creating call: on a scripted ":handle" a real handle is handed out all
// the same, so that the caller's later release works.
template <class Work>
std::int32_t Create(Operation operation, const CallDecision& decision, TNGWV_HANDLE* variable,
                    std::int32_t count, Work work) noexcept {
  std::int32_t rc = Decide(decision, work);
  // The handle comes on top of the scripted result: if none can be made, the variable keeps its
  // value and rc is still the scripted code.
  if (decision.Scripted() && decision.make_handle && variable != nullptr) {
    Guarded([&] {
      if (TNGWV_HANDLE handle = ScriptedHandle(operation, count)) *variable = handle;
      return CAWV_OK;
    });
  }
  return rc;
}

// A release, journalled with the variable's address and what it holds
// afterwards. It is carried out whatever the script says; only its result
// is scripted.
std::int32_t Release(Operation operation, TNGWV_HANDLE* variable,
                     std::int32_t (*release)(TNGWV_HANDLE*)) noexcept {
  JournalLine line(operation);
  line.HandleAddress(variable);
  // The decision is taken before the release but cannot stop it: a scripted failure still frees
  // the object, and only the code returned differs.
  CallDecision decision = DecideCall(operation);
  std::int32_t rc = Guarded([&] { return release(variable); });
  if (decision.kind == Kind::kScripted) {
    rc = decision.code;
  } else if (decision.kind == Kind::kMalformed) {
    rc = CAWV_E_INVALID_ARGUMENT;
  }
  // The operation sets the variable to 0 even for a handle it does not know, so what it holds is
  // noted after the release.
  line.HandleAfter(variable).Finish(rc, decision.Scripted());
  return rc;
}

// A call with a number output: a scripted ":out=" stores through it.
template <class Work>
std::int32_t WithOutput(const CallDecision& decision, std::int32_t* output, Work work) noexcept {
  std::int32_t rc = Decide(decision, work);
  // The value is stored whatever the scripted code is, so a scripted failure may set the output
  // too.
  if (decision.Scripted() && decision.output && output != nullptr) *output = *decision.output;
  return rc;
}

}  // namespace
}  // namespace cawv

using cawv::CallDecision;
using cawv::DecideCall;
using cawv::JournalLine;
using cawv::Operation;

extern "C" {

// The entries that are not releases share the order below: note the arguments, ask for the
// decision, do the work, then note any outputs and finish the line. The arguments go in first,
// before the operation has checked them, so a refused call is journalled with what it was given.
int32_t CAWVAPI_CALL TNGWV_Kernel_Start(const char* context_name, TNGWV_HANDLE* kernel,
                                        int32_t reserved) {
  constexpr Operation kOp = Operation::kKernelStart;
  JournalLine line(kOp);
  line.Text(context_name, cawv::kMaxContextName).HandleAddress(kernel).Number(reserved);
  CallDecision decision = DecideCall(kOp);
  // ScriptedHandle reads the count only for property lists, so 0 serves here.
  int32_t rc = cawv::Create(kOp, decision, kernel, 0,
                            [&] { return cawv::KernelStart(context_name, kernel, reserved); });
  line.HandleAfter(kernel).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_Repository_ConnectAndSignOn(TNGWV_HANDLE kernel,
                                                       const char* repository_name,
                                                       TNGWV_HANDLE* repository,
                                                       const char* user_id, const char* password) {
  constexpr Operation kOp = Operation::kConnectAndSignOn;
  JournalLine line(kOp);
  line.Handle(kernel)
      .Text(repository_name, cawv::kMaxRepositoryName)
      .HandleAddress(repository)
      .Text(user_id, cawv::kMaxUserId);
  line.Password(password);
  CallDecision decision = DecideCall(kOp);
  // The handle reaches *repository only after the store is open and the sign-on has succeeded; on
  // failure the operation leaves the variable as it was.
  int32_t rc = cawv::Create(kOp, decision, repository, 0, [&] {
    return cawv::ConnectAndSignOn(kernel, repository_name, repository, user_id, password);
  });
  line.HandleAfter(repository).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Allocate(TNGWV_HANDLE* criteria, int32_t mode) {
  constexpr Operation kOp = Operation::kCriteriaAllocate;
  JournalLine line(kOp);
  line.HandleAddress(criteria).Number(mode);
  CallDecision decision = DecideCall(kOp);
  // The mode is checked by CriteriaAllocate alone, so a scripted call can hand out an empty set
  // for a mode other than 1.
  int32_t rc = cawv::Create(kOp, decision, criteria, 0,
                            [&] { return cawv::CriteriaAllocate(criteria, mode); });
  line.HandleAfter(criteria).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Add(TNGWV_HANDLE criteria, const char* property_name,
                                              int32_t value_type, int32_t value_size,
                                              const void* value, int32_t comparison,
                                              int32_t conjunction) {
  constexpr Operation kOp = Operation::kCriteriaAdd;
  JournalLine line(kOp);
  line.Handle(criteria)
      .Text(property_name, cawv::kMaxPropertyName)
      .Number(value_type)
      .Number(value_size);
  line.Value(value_type, value_size, value).Number(comparison).Number(conjunction);
  CallDecision decision = DecideCall(kOp);
  // This call makes no handle and has no number output, so Decide is enough. Under a script the
  // criterion is not added, and a later update that is carried out sees the set without it.
  int32_t rc = cawv::Decide(decision, [&] {
    return cawv::CriteriaAdd(criteria, property_name, value_type, value_size, value, comparison,
                             conjunction);
  });
  line.Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Allocate(TNGWV_HANDLE* list, int32_t count) {
  constexpr Operation kOp = Operation::kPropertyListAllocate;
  JournalLine line(kOp);
  line.HandleAddress(list).Number(count);
  CallDecision decision = DecideCall(kOp);
  // The count goes to Create as well, so that a scripted list gets the capacity the caller asked
  // for: with 2 it later takes two properties, as a real one would. A count outside 0 to 1024
  // leaves the scripted list with capacity 0.
  int32_t rc = cawv::Create(kOp, decision, list, count,
                            [&] { return cawv::PropertyListAllocate(list, count); });
  line.HandleAfter(list).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Add(TNGWV_HANDLE list, const char* property_name,
                                                  int32_t value_type, int32_t value_size,
                                                  const void* value, int32_t flags) {
  constexpr Operation kOp = Operation::kPropertyListAdd;
  JournalLine line(kOp);
  line.Handle(list)
      .Text(property_name, cawv::kMaxPropertyName)
      .Number(value_type)
      .Number(value_size);
  line.Value(value_type, value_size, value).Number(flags);
  CallDecision decision = DecideCall(kOp);
  // PropertyListAdd copies the number out of `value`, so the caller's variable need not outlive
  // the call.
  int32_t rc = cawv::Decide(decision, [&] {
    return cawv::PropertyListAdd(list, property_name, value_type, value_size, value, flags);
  });
  line.Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_StatusText_GetStatusNumber(TNGWV_HANDLE repository,
                                                      const char* status_text,
                                                      int32_t* status_number, int32_t mode) {
  constexpr Operation kOp = Operation::kGetStatusNumber;
  JournalLine line(kOp);
  line.Handle(repository)
      .Text(status_text, cawv::kMaxStatusText)
      .NumberAddress(status_number)
      .Number(mode);
  CallDecision decision = DecideCall(kOp);
  int32_t rc = cawv::WithOutput(decision, status_number, [&] {
    return cawv::GetStatusNumber(repository, status_text, status_number, mode);
  });
  // By now either the script or the operation has had its chance to write the number, so the
  // journal gets what the caller will find there.
  line.NumberAfter(status_number).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_Object_Update(TNGWV_HANDLE repository, const char* class_name,
                                         TNGWV_HANDLE criteria, TNGWV_HANDLE list,
                                         int32_t* updated_count) {
  constexpr Operation kOp = Operation::kObjectUpdate;
  JournalLine line(kOp);
  line.Handle(repository).Text(class_name, cawv::kMaxClassName).Handle(criteria).Handle(list);
  line.NumberAddress(updated_count);
  CallDecision decision = DecideCall(kOp);
  // An update uses up neither the criteria nor the list: both stay live for further updates until
  // they are released.
  int32_t rc = cawv::WithOutput(decision, updated_count, [&] {
    return cawv::ObjectUpdate(repository, class_name, criteria, list, updated_count);
  });
  line.NumberAfter(updated_count).Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_Repository_GetNativeError(TNGWV_HANDLE repository, char* text,
                                                     int32_t text_size, int32_t* native_number) {
  constexpr Operation kOp = Operation::kGetNativeError;
  JournalLine line(kOp);
  line.Handle(repository).Buffer(text).Number(text_size).NumberAddress(native_number);
  CallDecision decision = DecideCall(kOp);
  int32_t rc = cawv::WithOutput(decision, native_number, [&] {
    return cawv::GetNativeError(repository, text, text_size, native_number);
  });
  // The buffer holds a text only when the call itself filled it.
  bool filled = decision.kind == CallDecision::Kind::kCarryOut && rc == CAWV_OK;
  // After a scripted or refused call the buffer may still hold whatever the caller left in it,
  // perhaps without a terminating zero, so the journal gets null instead. A result of CAWV_OK is
  // not proof enough, since a script can return that as well.
  line.NumberAfter(native_number).TextAfter(filled ? text : nullptr);
  line.Finish(rc, decision.Scripted());
  return rc;
}

int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Clear(TNGWV_HANDLE criteria) {
  constexpr Operation kOp = Operation::kCriteriaClear;
  JournalLine line(kOp);
  line.Handle(criteria);
  CallDecision decision = DecideCall(kOp);
  // Unlike a release, a scripted clear is not carried out: the names stay in the set and go on
  // counting towards its capacity.
  int32_t rc = cawv::Decide(decision, [&] { return cawv::CriteriaClear(criteria); });
  line.Finish(rc, decision.Scripted());
  return rc;
}

// The function passed fixes the kind: a criteria handle given here yields CAWV_E_BAD_HANDLE and
// its object stays live, though the variable is set to 0.
int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Free(TNGWV_HANDLE* list) {
  return cawv::Release(Operation::kPropertyListFree, list, cawv::PropertyListFree);
}

int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Free(TNGWV_HANDLE* criteria) {
  return cawv::Release(Operation::kCriteriaFree, criteria, cawv::CriteriaFree);
}

// An operation on another thread that has already found the connection keeps it alive, so the
// store is destroyed only when that operation ends.
int32_t CAWVAPI_CALL TNGWV_Repository_Disconnect(TNGWV_HANDLE* repository) {
  return cawv::Release(Operation::kDisconnect, repository, cawv::Disconnect);
}

// Stopping also frees the context's name: until then a second start under the same name gets
// CAWV_E_CONTEXT_IN_USE.
int32_t CAWVAPI_CALL TNGWV_Kernel_Stop(TNGWV_HANDLE* kernel) {
  return cawv::Release(Operation::kKernelStop, kernel, cawv::KernelStop);
}

}  // extern "C"
