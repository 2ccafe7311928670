// The work of each client operation, behind the exported entries in
// cawvapi.cc, which add the testing aids and keep exceptions in. Each
// returns a CAWV_ code and checks its arguments in this order: null pointers
// and constant arguments, handles, text lengths, then the rest.
#ifndef CAWV_LIBRARY_OPERATIONS_H_
#define CAWV_LIBRARY_OPERATIONS_H_

#include <cstdint>

#include "cawvapi.h"
#include "faults.h"

namespace cawv {

// Longest texts of the client operations, terminating zero not counted.
constexpr std::size_t kMaxContextName = 64;
constexpr std::size_t kMaxPropertyName = 64;
constexpr std::size_t kMaxCriteriaText = 255;

std::int32_t KernelStart(const char* context_name, TNGWV_HANDLE* kernel, std::int32_t reserved);
std::int32_t ConnectAndSignOn(TNGWV_HANDLE kernel, const char* repository_name,
                              TNGWV_HANDLE* repository, const char* user_id, const char* password);
std::int32_t CriteriaAllocate(TNGWV_HANDLE* criteria, std::int32_t mode);
std::int32_t CriteriaAdd(TNGWV_HANDLE criteria, const char* property_name, std::int32_t value_type,
                         std::int32_t value_size, const void* value, std::int32_t comparison,
                         std::int32_t conjunction);
std::int32_t PropertyListAllocate(TNGWV_HANDLE* list, std::int32_t count);
std::int32_t PropertyListAdd(TNGWV_HANDLE list, const char* property_name, std::int32_t value_type,
                             std::int32_t value_size, const void* value, std::int32_t flags);
std::int32_t GetStatusNumber(TNGWV_HANDLE repository, const char* status_text,
                             std::int32_t* status_number, std::int32_t mode);
std::int32_t ObjectUpdate(TNGWV_HANDLE repository, const char* class_name, TNGWV_HANDLE criteria,
                          TNGWV_HANDLE list, std::int32_t* updated_count);
std::int32_t GetNativeError(TNGWV_HANDLE repository, char* text, std::int32_t text_size,
                            std::int32_t* native_number);
std::int32_t CriteriaClear(TNGWV_HANDLE criteria);

// Each release leaves a non-null variable 0, whether or not it held a live
// handle of its kind.
std::int32_t PropertyListFree(TNGWV_HANDLE* list);
std::int32_t CriteriaFree(TNGWV_HANDLE* criteria);
std::int32_t Disconnect(TNGWV_HANDLE* repository);
std::int32_t KernelStop(TNGWV_HANDLE* kernel);

// The handle a scripted creating call hands out: a kernel context without a
// name, a connection to nothing, an empty criteria set, or an empty property
// list with room for `count` (none when out of range).
TNGWV_HANDLE ScriptedHandle(Operation creating_operation, std::int32_t count);

// Releases every handle, numbers them from 1 again and rereads the testing
// aids at the next call, as in a new process. For unit tests.
void ResetClientLibrary();

}  // namespace cawv

#endif  // CAWV_LIBRARY_OPERATIONS_H_
