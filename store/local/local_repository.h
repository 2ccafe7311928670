// Administration of local repositories: one SQLite file per repository in
// the repository directory. The admin tool uses this; the client operations
// in cawvapi.cc reach the same files through the narrower Store interface.
// What every SQL store does alike is SqlAdminStore's; this adds the file
// steps, the users and their password hashes, the settings and the checks.
#ifndef CAWV_STORE_LOCAL_LOCAL_REPOSITORY_H_
#define CAWV_STORE_LOCAL_LOCAL_REPOSITORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "admin_store.h"
#include "admin_types.h"
#include "errors.h"
#include "names.h"
#include "password.h"
#include "sql_admin_store.h"

namespace cawv {

class SqliteSession;

// A local repository: one SQLite file in the repository directory. An
// import holds the repository's write lock from StartImport to its end, so
// other writers wait (and give up busy after the busy timeout) meanwhile.
class LocalRepository : public SqlAdminStore {
 public:
  // Creates the repository directory (0700) if needed and a new repository
  // file (0600); fails if the repository exists, and leaves nothing that
  // could be taken for it when it fails or is killed on the way. With a
  // group, the directory is made setgid to it (2770) and the file 0660 of
  // that group, so that every member may use it; this user must be one.
  static LocalRepository Create(const std::string& home, std::string_view name,
                                const PasswordCost& cost = {}, std::string_view group = {});
  // Opens an existing repository; fails if there is none of that name, or if
  // it fails the checks of trust.h, saying why. A file this user may read
  // but not write is opened read-only: reading works, changes are refused.
  // With `for_reading`, only read: the file is opened read-only by the
  // engine, never upgraded, and every change is refused.
  static LocalRepository Open(const std::string& home, std::string_view name,
                              bool for_reading = false);

  LocalRepository(LocalRepository&&) noexcept;
  LocalRepository& operator=(LocalRepository&&) noexcept;
  ~LocalRepository() override;

  // The admin calls of AdminStore, documented there.
  void RequireWritable() const override;
  RepositoryInfo Info() const override;
  void Backup(const std::string& path) const override;
  void SetCost(const PasswordCost& cost) override;
  double last_hash_seconds() const override;

  void RequireUser(std::string_view user_id) const override;
  void AddUser(std::string_view user_id, std::string_view password) override;
  void RemoveUser(std::string_view user_id) override;
  void SetPassword(std::string_view user_id, std::string_view password) override;
  std::vector<std::string> ListUsers() const override;

  using SqlAdminStore::AddObject;
  void AddObject(std::string_view class_name, std::string_view object_name) {
    AddObject(class_name, object_name, 0, 0);
  }
  using SqlAdminStore::ListObjects;
  // All objects, or those of one class, ordered by class and name.
  std::vector<ObjectInfo> ListObjects(std::optional<std::string_view> class_name = {}) const;

  std::vector<CheckResult> Check() const override;

 protected:
  // As a tool's update does, stamped with this user's clock.
  void WriteObject(std::int64_t id, std::string_view class_name, std::string_view object_name,
                   std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                   std::string_view by) override;
  // Older files lack the values before each change, and what needs them.
  ValuesBefore values_before() const override;
  void RequireCurrentLayout() const override;
  void BeforePrune() const override;

 private:
  struct Impl;
  LocalRepository(std::unique_ptr<SqliteSession> session, std::unique_ptr<Impl> impl);
  const SqliteSession& sqlite() const;
  int schema_version() const;
  void set_last_hash_seconds(double seconds);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_LOCAL_REPOSITORY_H_
