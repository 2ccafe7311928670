// The settings table of a repository file: the password cost and the hash
// an unknown user ID is checked against.
#ifndef CAWV_STORE_LOCAL_LOCAL_SETTINGS_H_
#define CAWV_STORE_LOCAL_LOCAL_SETTINGS_H_

#include <chrono>
#include <optional>
#include <string>

#include "sqlite_session.h"

namespace cawv {

void PutSetting(const SqliteSession& session, const char* key, const std::string& value);
std::optional<std::string> Setting(const SqliteSession& session, const char* key);

// The hash an unknown user ID is checked against, so that it costs what a
// known one does, made at `cost`; *seconds: how long it took, about what
// one sign-on costs.
std::string UnknownUserHash(const PasswordCost& cost, double* seconds);

// Stores the cost and the unknown user's hash made at it.
void PutCost(const SqliteSession& session, const PasswordCost& cost,
             const std::string& unknown_user_hash);

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_LOCAL_SETTINGS_H_
