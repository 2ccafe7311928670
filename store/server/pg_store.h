// The client side of a server repository: one PostgreSQL session, signed on
// as the tool's user with the server's own authentication.
#ifndef CAWV_STORE_SERVER_PG_STORE_H_
#define CAWV_STORE_SERVER_PG_STORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "descriptor.h"
#include "pg_connection.h"
#include "store.h"

namespace cawv {

// How many status texts the sign-on reads at most: a few kilobytes.
constexpr int kSignOnStatusTexts = 256;

class PgStore : public Store {
 public:
  explicit PgStore(ServerDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  // Connects and signs on: the server checks the user ID and password
  // (SCRAM). CAWV_E_SIGN_ON when the server asked for a password and
  // refused it, whether the user exists or not; CAWV_E_STORAGE when no
  // session could be had for another reason (the server cannot be reached,
  // its certificate is not trusted, it is not a repository of a version
  // this library knows), with libpq's message as the native error.
  // The sign-on's one statement also reads up to kSignOnStatusTexts status
  // texts, so that looking one of them up costs no round trip.
  std::int32_t SignOn(std::string_view user_id, std::string_view password) override;
  // A text that the sign-on read answers at once, with its number as of the
  // sign-on; any other is asked of the server (one added since, one past
  // the bound, or none at all).
  std::int32_t StatusNumber(std::string_view text, std::int32_t* number) override;
  std::int32_t UpdateObjects(std::string_view class_name, const ObjectSelection& selection,
                             const ObjectChanges& changes, std::int32_t* updated) override;
  const NativeError& LastNativeError() const override { return error_; }

 private:
  // Records the server's failure and turns it into a return code: 29 for
  // what another session held, 14 for the rest.
  std::int32_t ServerFailure(const PgResult& result);
  // A connection lost or given up: `why`, else the connection's message,
  // with the server's last notice.
  std::int32_t ConnectionFailure(std::int32_t number = 0, const std::string& why = "");
  bool Connected() const;

  ServerDescriptor descriptor_;
  PgConnHandle conn_;
  std::unordered_map<std::string, std::int32_t> status_texts_;  // read at the sign-on
  NativeError error_;
  // Set while a sign-on whose connection was lost before its first answer
  // is made once more.
  bool signing_on_again_ = false;
};

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_STORE_H_
