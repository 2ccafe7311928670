// The longest value each tool takes in each argument. Calvorn2 refuses a
// longer one with its usage text and Wrenfold fails on it; the admin tool
// refuses or warns of names and passwords beyond them. Constants only: the
// tools share no code, and each checks its own buffers against these.
#ifndef CAWV_API_CAWVAPI_LIMITS_H_
#define CAWV_API_CAWVAPI_LIMITS_H_

#include <stddef.h>

// Calvorn2 Repository Class UserID Password ObjName Severity [Status_Text]
constexpr size_t kCalvorn2MaxRepository = 30;
constexpr size_t kCalvorn2MaxClass = 30;
constexpr size_t kCalvorn2MaxUserId = 30;
constexpr size_t kCalvorn2MaxPassword = 30;
constexpr size_t kCalvorn2MaxObjectName = 246;
constexpr size_t kCalvorn2MaxStatusText = 999;
// Of a status text, Calvorn2 sends at most the repository's 255 characters;
// a longer one it cuts to 254, as it has always sent it.
constexpr size_t kCalvorn2StatusTextSent = 255;
constexpr size_t kCalvorn2StatusTextCut = 254;

// Wrenfold Repository UserID [Password]
constexpr size_t kWrenfoldMaxRepository = 29;
constexpr size_t kWrenfoldMaxUserId = 127;
constexpr size_t kWrenfoldMaxPassword = 127;

#endif  // CAWV_API_CAWVAPI_LIMITS_H_
