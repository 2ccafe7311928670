// The client side of a local repository file.
#ifndef CAWV_STORE_LOCAL_SQLITE_STORE_H_
#define CAWV_STORE_LOCAL_SQLITE_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "password.h"
#include "sqlite_db.h"
#include "store.h"

namespace cawv {

class SqliteStore : public Store {
 public:
  // Opens repository `name`, the file `path` in the folder `home`.
  // CAWV_E_NO_REPOSITORY when there is no file at `path` or it fails the
  // checks of trust.h, CAWV_BUSY or CAWV_E_STORAGE when it cannot be read as
  // a repository.
  static std::int32_t Open(std::string_view name, const std::string& home, const std::string& path,
                           std::unique_ptr<Store>* store);

  const NativeError& LastNativeError() const override { return error_; }
  std::int32_t SignOn(std::string_view user_id, std::string_view password) override;
  std::int32_t UpdateObjects(std::string_view class_name, const ObjectSelection& selection,
                             const ObjectChanges& changes, std::int32_t* updated) override;
  std::int32_t StatusNumber(std::string_view text, std::int32_t* number) override;

 private:
  SqliteStore(std::unique_ptr<SharedFileLock> lock, SqliteHandle db, int version, bool read_only)
      : lock_(std::move(lock)), db_(std::move(db)), version_(version), read_only_(read_only) {}
  // Records the engine's failure and turns it into a return code.
  std::int32_t EngineFailure();
  std::int32_t Update(std::string_view class_name, const ObjectSelection& selection,
                      const ObjectChanges& changes, std::int32_t* updated);
  // After a sign-on with `password`: replaces `hash` by one of the
  // repository's current cost if it was made at another. Best effort.
  void UpgradeHash(std::string_view user_id, const std::string& hash, std::string_view password,
                   const PasswordCost& cost);

  std::unique_ptr<SharedFileLock> lock_;  // before db_, to outlive it
  SqliteHandle db_;
  int version_;                      // of the file's layout
  bool read_only_;                   // this user may not write the file
  bool fresh_from_sign_on_ = false;  // no update since the password's hash
  std::string user_id_;              // signed on as; written into the updated objects
  NativeError error_;
};

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_SQLITE_STORE_H_
