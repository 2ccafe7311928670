// Password hashes: argon2id through libsodium, with the cost kept inside
// each hash so that a verify needs nothing else.
#ifndef CAWV_COMMON_PASSWORD_H_
#define CAWV_COMMON_PASSWORD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"

namespace cawv {

// Cost of the argon2id password hash; it is kept inside each stored hash.
struct PasswordCost {
  unsigned long long ops = 2;                // passes
  std::size_t memory = 19u * 1024u * 1024u;  // bytes
};

// Throws RepositoryError when the cost is outside what libsodium accepts.
void CheckPasswordCost(const PasswordCost& cost);

// Throws RepositoryError when hashing fails (out of memory, cost refused).
std::string HashPassword(std::string_view password, const PasswordCost& cost);

// Whether `password` matches `hash`; a malformed hash matches nothing.
bool VerifyPassword(const std::string& hash, std::string_view password);

// Whether `hash` was made at another cost than `cost` (or is no hash that
// this library makes), so that a new one should replace it.
bool HashNeedsUpgrade(const std::string& hash, const PasswordCost& cost);

// The cost kept in a repository's settings as two decimal texts; none when
// either is missing or malformed.
std::optional<PasswordCost> ParseCost(const std::string& ops, const std::string& memory);

// A hash of a random password that no one knows, verified in place of a
// missing user's so that an unknown user ID costs as much as a wrong password.
std::string UnguessableHash(const PasswordCost& cost);

}  // namespace cawv

#endif  // CAWV_COMMON_PASSWORD_H_
