// What the client operations need from a repository, and nothing more: one
// connection, signed on as one user. Each kind of store implements it: a
// local SQLite file (local/sqlite_store.h) and a PostgreSQL server
// (server/pg_store.h, in a module loaded on first use: server_loader.h);
// OpenStore chooses by what the repository directory holds for a name.
#ifndef CAWV_STORE_STORE_H_
#define CAWV_STORE_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cawv {

// How long an update waits for what another connection holds (the write
// lock of a local file, the rows on a server) before it gives up busy.
// Long enough for a burst of a few hundred writers on a machine of two cores.
constexpr int kBusyTimeoutMs = 5000;

// The storage engine's last message and number, as the native error query
// hands them out.
struct NativeError {
  std::int32_t number = 0;
  std::string message = "not an error";
};

// Objects of one class whose name equals every one of `names`; with no
// names, every object of the class.
struct ObjectSelection {
  std::vector<std::string> names;

  // Several equal criteria select what one does; differing ones select
  // nothing.
  bool NamesAgree() const {
    for (const std::string& name : names) {
      if (name != names.front()) return false;
    }
    return true;
  }
};

// The properties an update writes; those left empty keep their value.
struct ObjectChanges {
  std::optional<std::int32_t> severity;
  std::optional<std::int32_t> status_no;
};

// Every method returns a CAWV_ code (cawvapi_codes.h). When the engine
// failed, LastNativeError() tells how; other failures leave it as it was.
class Store {
 public:
  virtual ~Store() = default;

  // CAWV_OK, or CAWV_E_SIGN_ON for an unknown user ID and a wrong password
  // alike, at the same cost. Remembers the user ID for the updates.
  virtual std::int32_t SignOn(std::string_view user_id, std::string_view password) = 0;

  // Stores the number of `text` only on CAWV_OK.
  virtual std::int32_t StatusNumber(std::string_view text, std::int32_t* number) = 0;

  // Writes `changes`, the signed-on user and the time into every selected
  // object, with one history row each, all in one transaction. Stores the
  // number of objects written only on CAWV_OK.
  virtual std::int32_t UpdateObjects(std::string_view class_name, const ObjectSelection& selection,
                                     const ObjectChanges& changes, std::int32_t* updated) = 0;

  virtual const NativeError& LastNativeError() const = 0;
};

// Opens the store of a repository by name, of either kind: CAWV_E_NO_REPOSITORY when
// the name is invalid or there is no such repository. Never creates one.
std::int32_t OpenStore(std::string_view repository_name, std::unique_ptr<Store>* store);

// A store that is connected to nothing: every operation fails with
// CAWV_E_STORAGE. It stands behind a connection handle that a scripted call
// handed out without connecting.
std::unique_ptr<Store> MakeUnconnectedStore();

// A store whose every operation fails with CAWV_E_STORAGE, `why` its native
// error: a repository whose store cannot be had (the server store's module
// is missing).
std::unique_ptr<Store> MakeFailingStore(std::string why);

}  // namespace cawv

#endif  // CAWV_STORE_STORE_H_
