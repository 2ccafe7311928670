/*
 * Makes and checks argon2id password hashes. The functions that hash, or read a hash, first go
 * through InitSodium, so callers need no set-up step of their own. HashPassword refuses a cost out
 * of range before libsodium is asked to allocate for it, and UnguessableHash goes through it too.
 * ParseCost only turns text into numbers; their range is checked when they reach
 * CheckPasswordCost.
 */
#include "password.h"

#include <sodium.h>

#include <charconv>
#include <limits>
#include <mutex>

namespace cawv {
namespace {

void InitSodium() {
  static std::once_flag once;
  // A call that throws leaves the flag unset, so the next caller tries again. sodium_init returns
  // 1 when it has already run, which passes.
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

bool HashNeedsUpgrade(const std::string& hash, const PasswordCost& cost) {
  InitSodium();
  // 1 when the cost differs, -1 when the hash is not one of argon2id's.
  return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.ops, cost.memory) != 0;
}

std::optional<PasswordCost> ParseCost(const std::string& ops, const std::string& memory) {
  auto whole = [](const std::string& text) -> std::optional<unsigned long long> {
    // Nineteen digits reach at most 9999999999999999999, still below 2^64, so no value can
    // overflow. from_chars accepts no sign or leading space, and the stop test below refuses
    // trailing text, as in "19k".
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (failure != std::errc() || stop != end) return std::nullopt;
    return value;
  };
  std::optional<unsigned long long> passes = whole(ops);
  std::optional<unsigned long long> bytes = whole(memory);
  // Where size_t has 32 bits, the cast below would cut 4294967296 to 0.
  if (!passes || !bytes || *bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  PasswordCost cost;
  cost.ops = *passes;
  cost.memory = static_cast<std::size_t>(*bytes);
  return cost;
}

std::string UnguessableHash(const PasswordCost& cost) {
  InitSodium();
  unsigned char secret[32];  // random bytes, never kept
  randombytes_buf(secret, sizeof secret);
  // The length is passed along because the random bytes may include zeros.
  std::string hash =
      HashPassword(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret), cost);
  sodium_memzero(secret, sizeof secret);
  return hash;
}

}  // namespace cawv
