// The SQLSTATEs that the server store acts on, by their PostgreSQL names.
#ifndef CAWV_STORE_SERVER_SQLSTATE_H_
#define CAWV_STORE_SERVER_SQLSTATE_H_

#include <string_view>

namespace cawv::sqlstate {

constexpr std::string_view kForeignKeyViolation = "23503";
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kInvalidPassword = "28P01";
constexpr std::string_view kSerializationFailure = "40001";
constexpr std::string_view kDeadlockDetected = "40P01";
constexpr std::string_view kDuplicateObject = "42710";
constexpr std::string_view kTooManyConnections = "53300";
constexpr std::string_view kLockNotAvailable = "55P03";
constexpr std::string_view kCannotConnectNow = "57P03";

}  // namespace cawv::sqlstate

#endif  // CAWV_STORE_SERVER_SQLSTATE_H_
