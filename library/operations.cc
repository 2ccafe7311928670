/*
 * Carries out the client calls on objects kept in the handle table. A creating call builds its
 * object completely before adding it; later calls find it by handle and kind and lock it while
 * they use it. Criteria and property values only gather in their own objects until ObjectUpdate
 * copies both and passes them to the connection's store. Null arguments are tested before handles,
 * and handles before text lengths, so a call wrong in two ways gets the code of the earlier test.
 * Exceptions such as bad_alloc pass through to the caller.
 */
#include "operations.h"

#include <cstring>
#include <string_view>

#include "bounded_text.h"
#include "handles.h"
#include "names.h"
#include "testing_aids.h"

namespace cawv {
namespace {

// Reads at most one byte past the limit, so an unterminated buffer of any
// length is never read far.
bool TooLong(const char* text, std::size_t limit) { return strnlen(text, limit + 1) > limit; }

// strlen needs a terminated text, so callers must have been through the null and TooLong checks
// first.
std::string_view View(const char* text) { return std::string_view(text, std::strlen(text)); }

// Zero, a stopped context and a handle of another kind all come back from Find as null.
bool IsLiveKernel(TNGWV_HANDLE kernel) { return Handles().Find<KernelContext>(kernel) != nullptr; }

// Stores the new handle, or reports that none could be had.
std::int32_t Hand(TNGWV_HANDLE handle, TNGWV_HANDLE* variable) {
  if (handle == 0) return CAWV_E_NO_MEMORY;
  *variable = handle;
  return CAWV_OK;
}

// The variable is cleared before the lookup, so it ends as 0 even when the handle is unknown or of
// another kind. A second release through it then looks up 0, which is never handed out, and gets
// CAWV_E_BAD_HANDLE.
template <class T>
std::int32_t Release(TNGWV_HANDLE* variable) {
  if (variable == nullptr) return CAWV_E_INVALID_ARGUMENT;
  TNGWV_HANDLE handle = *variable;
  *variable = 0;
  return Handles().Take<T>(handle) != nullptr ? CAWV_OK : CAWV_E_BAD_HANDLE;
}

}  // namespace

std::int32_t KernelStart(const char* context_name, TNGWV_HANDLE* kernel, std::int32_t reserved) {
  if (context_name == nullptr || kernel == nullptr || reserved != 0) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  if (TooLong(context_name, kMaxContextName)) return CAWV_E_TEXT_TOO_LONG;
  if (context_name[0] == '\0') return CAWV_E_INVALID_ARGUMENT;
  auto context = std::make_shared<KernelContext>();
  context->name = context_name;
  // The test runs inside Add under the table's lock, so two threads cannot both start the same
  // name; for the same reason it must not call into the table itself. Contexts from scripted calls
  // have an empty name, which is refused above, so they never clash with a real one.
  TNGWV_HANDLE handle = Handles().Add(context, [&](const HandleObject& live) {
    const auto* other = std::get_if<std::shared_ptr<KernelContext>>(&live);
    return other != nullptr && (*other)->name == context->name;
  });
  if (handle == 0) return CAWV_E_CONTEXT_IN_USE;
  *kernel = handle;
  return CAWV_OK;
}

std::int32_t ConnectAndSignOn(TNGWV_HANDLE kernel, const char* repository_name,
                              TNGWV_HANDLE* repository, const char* user_id, const char* password) {
  if (repository_name == nullptr || repository == nullptr || user_id == nullptr ||
      password == nullptr) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  if (!IsLiveKernel(kernel)) return CAWV_E_BAD_HANDLE;
  if (TooLong(repository_name, kMaxRepositoryName) || TooLong(user_id, kMaxUserId) ||
      TooLong(password, kMaxPassword)) {
    return CAWV_E_TEXT_TOO_LONG;
  }
  // Until the sign-on succeeds only this local pointer owns the connection. Each early return
  // therefore destroys the store with it, and no handle is used up.
  auto connection = std::make_shared<Connection>();
  std::int32_t rc = OpenStore(View(repository_name), &connection->store);
  if (rc != CAWV_OK) return rc;
  rc = connection->store->SignOn(View(user_id), View(password));
  if (rc != CAWV_OK) return rc;
  return Hand(Handles().Add(connection), repository);
}

std::int32_t CriteriaAllocate(TNGWV_HANDLE* criteria, std::int32_t mode) {
  if (criteria == nullptr || mode != 1) return CAWV_E_INVALID_ARGUMENT;
  return Hand(Handles().Add(std::make_shared<CriteriaSet>()), criteria);
}

std::int32_t CriteriaAdd(TNGWV_HANDLE criteria, const char* property_name, std::int32_t value_type,
                         std::int32_t value_size, const void* value, std::int32_t comparison,
                         std::int32_t conjunction) {
  if (property_name == nullptr || value == nullptr || comparison != 0 || conjunction != 1) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  auto set = Handles().Find<CriteriaSet>(criteria);
  if (set == nullptr) return CAWV_E_BAD_HANDLE;
  if (TooLong(property_name, kMaxPropertyName)) return CAWV_E_TEXT_TOO_LONG;
  if (std::strcmp(property_name, "name") != 0) return CAWV_E_UNKNOWN_PROPERTY;
  // The size counts the terminating zero, so the smallest valid one is 1, an empty text. Testing
  // that first also keeps the cast below from turning a negative size into a huge one.
  if (value_type != TNGWV_VALUE_TEXT || value_size < 1) return CAWV_E_BAD_VALUE_TYPE;
  // A size beyond the limit describes a text beyond it; nothing is read then.
  if (static_cast<std::size_t>(value_size) > kMaxCriteriaText + 1) return CAWV_E_TEXT_TOO_LONG;
  const char* text = static_cast<const char*>(value);
  std::size_t length = strnlen(text, static_cast<std::size_t>(value_size));
  // The first zero must be the last byte: "db01" with size 5 has length 4 and passes, while size 6
  // or size 4 does not, as the zero then comes too early or is missing.
  if (length != static_cast<std::size_t>(value_size) - 1) return CAWV_E_BAD_VALUE_TYPE;
  std::lock_guard<std::mutex> lock(set->mutex);
  // Equal names are not merged, so a repeated one takes up another of the 16 places. The lock
  // spans this test and the insertion, which keeps two threads from both taking the last place.
  if (set->names.size() >= CriteriaSet::kCapacity) return CAWV_E_LIST_FULL;
  set->names.emplace_back(text, length);
  return CAWV_OK;
}

std::int32_t PropertyListAllocate(TNGWV_HANDLE* list, std::int32_t count) {
  // A count of 0 is accepted and gives a list that refuses every property.
  if (list == nullptr || count < 0 || count > PropertyList::kMaxCapacity) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  auto created = std::make_shared<PropertyList>();
  created->capacity = static_cast<std::size_t>(count);
  return Hand(Handles().Add(created), list);
}

std::int32_t PropertyListAdd(TNGWV_HANDLE list, const char* property_name, std::int32_t value_type,
                             std::int32_t value_size, const void* value, std::int32_t flags) {
  if (property_name == nullptr || value == nullptr || flags != 0) return CAWV_E_INVALID_ARGUMENT;
  auto properties = Handles().Find<PropertyList>(list);
  if (properties == nullptr) return CAWV_E_BAD_HANDLE;
  if (TooLong(property_name, kMaxPropertyName)) return CAWV_E_TEXT_TOO_LONG;
  std::lock_guard<std::mutex> lock(properties->mutex);
  std::optional<std::int32_t>* slot = nullptr;
  if (std::strcmp(property_name, "severity") == 0) slot = &properties->values.severity;
  if (std::strcmp(property_name, "status_no") == 0) slot = &properties->values.status_no;
  if (slot == nullptr) return CAWV_E_UNKNOWN_PROPERTY;
  // Only type and size are judged here; the number itself is stored without a range check.
  if (value_type != TNGWV_VALUE_INT32 || value_size != 4) return CAWV_E_BAD_VALUE_TYPE;
  // A property already in the list takes the new value in its place.
  if (!slot->has_value() && properties->Count() >= properties->capacity) return CAWV_E_LIST_FULL;
  // With capacity 1 and a severity already set, a second severity gets this far and replaces the
  // first, while a status_no has been turned away with CAWV_E_LIST_FULL.
  std::int32_t number;
  std::memcpy(&number, value, sizeof number);  // the caller's value need not be aligned
  *slot = number;
  return CAWV_OK;
}

std::int32_t GetStatusNumber(TNGWV_HANDLE repository, const char* status_text,
                             std::int32_t* status_number, std::int32_t mode) {
  if (status_text == nullptr || status_number == nullptr || mode != 1) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  auto connection = Handles().Find<Connection>(repository);
  if (connection == nullptr) return CAWV_E_BAD_HANDLE;
  if (TooLong(status_text, kMaxStatusText)) return CAWV_E_TEXT_TOO_LONG;
  // Held while the store works, so calls on one connection take turns and those on other
  // connections need not wait for this lock.
  std::lock_guard<std::mutex> lock(connection->mutex);
  return connection->store->StatusNumber(View(status_text), status_number);
}

std::int32_t ObjectUpdate(TNGWV_HANDLE repository, const char* class_name, TNGWV_HANDLE criteria,
                          TNGWV_HANDLE list, std::int32_t* updated_count) {
  if (class_name == nullptr || updated_count == nullptr) return CAWV_E_INVALID_ARGUMENT;
  // The shared pointers keep all three objects alive to the end of the call, even if another
  // thread releases their handles meanwhile.
  auto connection = Handles().Find<Connection>(repository);
  auto set = Handles().Find<CriteriaSet>(criteria);
  auto properties = Handles().Find<PropertyList>(list);
  if (connection == nullptr || set == nullptr || properties == nullptr) return CAWV_E_BAD_HANDLE;
  if (TooLong(class_name, kMaxClassName)) return CAWV_E_TEXT_TOO_LONG;
  // Each object is copied under its own lock, which is dropped before the next is taken. No two
  // are held together, so there is no lock order to keep, and changes made after the copy do not
  // touch this update.
  ObjectSelection selection;
  {
    std::lock_guard<std::mutex> lock(set->mutex);
    selection.names = set->names;
  }
  ObjectChanges changes;
  {
    std::lock_guard<std::mutex> lock(properties->mutex);
    changes = properties->values;
  }
  std::lock_guard<std::mutex> lock(connection->mutex);
  return connection->store->UpdateObjects(View(class_name), selection, changes, updated_count);
}

std::int32_t GetNativeError(TNGWV_HANDLE repository, char* text, std::int32_t text_size,
                            std::int32_t* native_number) {
  if (text == nullptr || native_number == nullptr || text_size < 1) {
    return CAWV_E_INVALID_ARGUMENT;
  }
  auto connection = Handles().Find<Connection>(repository);
  if (connection == nullptr) return CAWV_E_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(connection->mutex);
  // The reference points into the store, so the connection's lock must be held until both the
  // message and the number are copied out.
  const NativeError& error = connection->store->LastNativeError();
  // A message that does not fit is cut to text_size - 1 bytes, and the call still succeeds.
  BoundedCopy(text, static_cast<std::size_t>(text_size), error.message);
  *native_number = error.number;
  return CAWV_OK;
}

std::int32_t CriteriaClear(TNGWV_HANDLE criteria) {
  auto set = Handles().Find<CriteriaSet>(criteria);
  if (set == nullptr) return CAWV_E_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(set->mutex);
  // The handle stays valid, and the set has room for all 16 names again.
  set->names.clear();
  return CAWV_OK;
}

// The template argument decides which kind is accepted; a handle of another kind is left in the
// table.
std::int32_t PropertyListFree(TNGWV_HANDLE* list) { return Release<PropertyList>(list); }
std::int32_t CriteriaFree(TNGWV_HANDLE* criteria) { return Release<CriteriaSet>(criteria); }
std::int32_t Disconnect(TNGWV_HANDLE* repository) { return Release<Connection>(repository); }
// Connections opened under the context stay usable until they are disconnected.
std::int32_t KernelStop(TNGWV_HANDLE* kernel) { return Release<KernelContext>(kernel); }

TNGWV_HANDLE ScriptedHandle(Operation creating_operation, std::int32_t count) {
  switch (creating_operation) {
    case Operation::kKernelStart:
      // Added without a conflict test, so several nameless contexts can be live at once.
      return Handles().Add(std::make_shared<KernelContext>());
    case Operation::kConnectAndSignOn: {
      auto connection = std::make_shared<Connection>();
      // The operations use connection->store without a null test, so even a scripted connection
      // needs a store object.
      connection->store = MakeUnconnectedStore();
      return Handles().Add(connection);
    }
    case Operation::kCriteriaAllocate:
      return Handles().Add(std::make_shared<CriteriaSet>());
    case Operation::kPropertyListAllocate: {
      auto list = std::make_shared<PropertyList>();
      // A scripted call has skipped PropertyListAllocate and its range check, so the count is
      // tested here; out of range, the capacity stays 0.
      if (count >= 0 && count <= PropertyList::kMaxCapacity) {
        list->capacity = static_cast<std::size_t>(count);
      }
      return Handles().Add(list);
    }
    default:
      return 0;
  }
}

void ResetClientLibrary() {
  // Handles given out earlier must not be used after this: numbering restarts at 1, so an old
  // number may come to name a new object.
  Handles().Reset();
  ResetTestingAids();
}

}  // namespace cawv
