/*
 * Makes and checks argon2id password hashes through libsodium. Hashing, verifying and making a
 * hash of random bytes each initialise the library first, and both ways of making a hash pass the
 * same cost check.
 */
#include "password.h"

#include <sodium.h>

#include <mutex>

namespace cawv {
namespace {

void InitSodium() {
  static std::once_flag once;
  // A lambda that throws leaves the flag unset, so the next caller tries the initialisation again
  // instead of going on without it.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw RepositoryError("the crypto library cannot be initialised");
  });
}

}  // namespace

void CheckPasswordCost(const PasswordCost& cost) {
  if (cost.ops < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
      cost.ops > crypto_pwhash_argon2id_OPSLIMIT_MAX ||
      cost.memory < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
      cost.memory > crypto_pwhash_argon2id_MEMLIMIT_MAX) {
    throw RepositoryError("password hash cost out of range: passes from " +
                          std::to_string(crypto_pwhash_argon2id_OPSLIMIT_MIN) + ", memory from " +
                          std::to_string(crypto_pwhash_argon2id_MEMLIMIT_MIN) + " bytes");
  }
}

std::string HashPassword(std::string_view password, const PasswordCost& cost) {
  InitSodium();
  CheckPasswordCost(cost);
  char hash[crypto_pwhash_STRBYTES];  // "$argon2id$..." and its zero
  // The length is passed, so the password needs no terminating zero and may hold zero bytes, as
  // the random one of UnguessableHash can.
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), cost.ops, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw RepositoryError("cannot hash the password (out of memory?)");
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  InitSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string UnguessableHash(const PasswordCost& cost) {
  InitSodium();
  unsigned char secret[32];  // random bytes, never kept
  randombytes_buf(secret, sizeof secret);
  std::string hash =
      HashPassword(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret), cost);
  // Unlike a plain memset of a dying array, this wipe may not be optimised away.
  sodium_memzero(secret, sizeof secret);
  return hash;
}

}  // namespace cawv
