// Password hashes: argon2id through libsodium, with the cost kept inside
// each hash so that a verify needs nothing else.
#ifndef CAWV_REPOSITORY_PASSWORD_H_
#define CAWV_REPOSITORY_PASSWORD_H_

#include <string>
#include <string_view>

#include "local_repository.h"

namespace cawv {

// Throws RepositoryError when the cost is outside what libsodium accepts.
void CheckPasswordCost(const PasswordCost& cost);

// Throws RepositoryError when hashing fails (out of memory, cost refused).
std::string HashPassword(std::string_view password, const PasswordCost& cost);

// Whether `password` matches `hash`; a malformed hash matches nothing.
bool VerifyPassword(const std::string& hash, std::string_view password);

// A hash of a random password that no one knows, verified in place of a
// missing user's so that an unknown user ID costs as much as a wrong password.
std::string UnguessableHash(const PasswordCost& cost);

}  // namespace cawv

#endif  // CAWV_REPOSITORY_PASSWORD_H_
