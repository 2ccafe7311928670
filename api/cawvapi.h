// Declarations of the CAWVAPI client operations that the tools call.
//
// Every handle is an unsigned 32-bit value held in a variable of the
// caller's; 0 means "not held". Creating and releasing operations take the
// variable's address, all others its value. Every operation returns a signed
// 32-bit code (see cawvapi_codes.h), 0 for success. The ordinal beside each
// operation is the one the platform library exports it under; cawvapi.def
// lists the same ordinals for the Windows build.
#ifndef CAWVAPI_H_
#define CAWVAPI_H_

#include <stdint.h>

#include "cawvapi_codes.h"

// Calling convention of the operations: __cdecl, as the tools declare them
// and call them through CAWVAPI_INVOKE (cawvapi_invoke.h), which is right
// for either; __stdcall only for our stdcall test DLL (CAWVAPI_USE_STDCALL).
// Empty elsewhere.
#ifndef CAWVAPI_CALL
#if defined(_WIN32) && defined(CAWVAPI_USE_STDCALL)
#define CAWVAPI_CALL __stdcall
#elif defined(_WIN32)
#define CAWVAPI_CALL __cdecl
#else
#define CAWVAPI_CALL
#endif
#endif

// Our own library exports the operations; the tools only import them.
#ifndef CAWVAPI_EXPORT
#if defined(_WIN32) && defined(CAWVAPI_BUILDING_LIBRARY)
#define CAWVAPI_EXPORT __declspec(dllexport)
#elif defined(CAWVAPI_BUILDING_LIBRARY)
#define CAWVAPI_EXPORT __attribute__((visibility("default")))
#else
#define CAWVAPI_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TNGWV_HANDLE;  // 0 = not held

// Value types of the Add operations.
enum { TNGWV_VALUE_TEXT = 0, TNGWV_VALUE_INT32 = 1 };

// Ordinal 1. Starts a kernel context; `reserved` must be 0.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Kernel_Start(const char* context_name,
                                                       TNGWV_HANDLE* kernel, int32_t reserved);

// Ordinal 86. Connects to the named repository and signs on.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Repository_ConnectAndSignOn(TNGWV_HANDLE kernel,
                                                                      const char* repository_name,
                                                                      TNGWV_HANDLE* repository,
                                                                      const char* user_id,
                                                                      const char* password);

// Ordinal 41. Allocates an empty criteria set; `mode` must be 1.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Allocate(TNGWV_HANDLE* criteria,
                                                                  int32_t mode);

// Ordinal 42. Adds "property equals value" to a criteria set. `value_type`
// is TNGWV_VALUE_TEXT; `value_size` counts the text and its terminating zero;
// `comparison` must be 0 (equal) and `conjunction` 1 (and).
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Add(TNGWV_HANDLE criteria,
                                                             const char* property_name,
                                                             int32_t value_type, int32_t value_size,
                                                             const void* value, int32_t comparison,
                                                             int32_t conjunction);

// Ordinal 36. Allocates a property list with room for `count` properties.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Allocate(TNGWV_HANDLE* list,
                                                                      int32_t count);

// Ordinal 37. Adds a property value to a list. `value_type` is
// TNGWV_VALUE_INT32 with `value_size` 4; `flags` must be 0.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Add(TNGWV_HANDLE list,
                                                                 const char* property_name,
                                                                 int32_t value_type,
                                                                 int32_t value_size,
                                                                 const void* value, int32_t flags);

// Ordinal 80. Looks up the status number of a status text; `mode` must be 1.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_StatusText_GetStatusNumber(TNGWV_HANDLE repository,
                                                                     const char* status_text,
                                                                     int32_t* status_number,
                                                                     int32_t mode);

// Ordinal 46. Applies a property list to every object of a class that the
// criteria select, in one transaction; stores how many objects it updated.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Object_Update(TNGWV_HANDLE repository,
                                                        const char* class_name,
                                                        TNGWV_HANDLE criteria, TNGWV_HANDLE list,
                                                        int32_t* updated_count);

// Ordinal 5. Copies the storage engine's last message (zero-terminated, cut
// to `text_size` - 1 characters) and number for a connection.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Repository_GetNativeError(TNGWV_HANDLE repository,
                                                                    char* text, int32_t text_size,
                                                                    int32_t* native_number);

// Ordinal 43. Removes every criterion from a criteria set.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Clear(TNGWV_HANDLE criteria);

// Ordinals 39, 44, 4, 2. Each release leaves the caller's variable 0.
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectPropertyList_Free(TNGWV_HANDLE* list);
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_ObjectCriteria_Free(TNGWV_HANDLE* criteria);
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Repository_Disconnect(TNGWV_HANDLE* repository);
CAWVAPI_EXPORT int32_t CAWVAPI_CALL TNGWV_Kernel_Stop(TNGWV_HANDLE* kernel);

#ifdef __cplusplus
}
#endif

#endif  // CAWVAPI_H_
