// The longest value each tool takes in each argument (cawvsend: in each
// field of a line). Calvorn2 refuses a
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

// cawvsend REPO USER [FILE]: a line names what Calvorn2 takes, and its
// status text is sent whole or not at all (Calvorn2's cut could look up
// another status); the repository as Calvorn2, the user ID and password as
// Wrenfold, which take the library's own.
constexpr size_t kCawvsendMaxRepository = kCalvorn2MaxRepository;
constexpr size_t kCawvsendMaxUserId = kWrenfoldMaxUserId;
constexpr size_t kCawvsendMaxPassword = kWrenfoldMaxPassword;
constexpr size_t kCawvsendMaxClass = kCalvorn2MaxClass;
constexpr size_t kCawvsendMaxObjectName = kCalvorn2MaxObjectName;
constexpr size_t kCawvsendMaxStatusText = kCalvorn2StatusTextSent;

#endif  // CAWV_API_CAWVAPI_LIMITS_H_
