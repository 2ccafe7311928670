// Administration of local repositories: one SQLite file per repository in
// the repository directory. The admin tool uses this; the client operations
// in cawvapi.cc reach the same files through the narrower Store interface.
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

namespace cawv {

// A local repository: one SQLite file in the repository directory.
class LocalRepository : public AdminStore {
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
  static LocalRepository Open(const std::string& home, std::string_view name);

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

  void AddClass(std::string_view class_name) override;
  std::int64_t RemoveClass(std::string_view class_name, bool force) override;
  std::vector<std::string> ListClasses() const override;

  void AddObject(std::string_view class_name, std::string_view object_name,
                 std::int32_t severity = 0, std::int32_t status_no = 0) override;
  ObjectInfo GetObject(std::string_view class_name, std::string_view object_name) const override;
  // All objects, or those of one class, ordered by class and name.
  std::vector<ObjectInfo> ListObjects(std::optional<std::string_view> class_name = {}) const;
  std::vector<ObjectInfo> ListObjects(const ObjectFilter& filter) const override;
  std::int64_t RemoveObject(std::string_view class_name, std::string_view object_name) override;
  ObjectInfo SetObject(std::string_view class_name, std::string_view object_name,
                       std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                       std::string_view by) override;
  std::vector<ClassCounts> CountBySeverity(
      std::optional<std::string_view> class_name) const override;
  void ForEachObject(std::optional<std::string_view> class_name,
                     const std::function<void(const ObjectRecord&)>& visit) const override;

  // Begins a bulk import of new objects (see ObjectImport). With
  // create_classes, a class that does not exist is created by the import;
  // without, it is an error.
  class ObjectImport;
  ObjectImport BeginImport(bool create_classes);
  std::unique_ptr<Import> StartImport(bool create_classes) override;

  std::vector<HistoryEntry> History(std::string_view class_name,
                                    std::string_view object_name) const override;
  std::vector<ChangeEntry> Changes(const ChangeFilter& filter) const override;
  std::int64_t PruneHistoryBefore(UtcInstant before) override;
  std::int64_t PruneHistoryKeeping(std::int64_t keep) override;

  void AddStatusText(std::string_view text, std::int32_t number) override;
  void RemoveStatusText(std::string_view text, bool force) override;
  std::int32_t StatusNumber(std::string_view text) const override;
  std::vector<StatusText> ListStatusTexts() const override;

  std::vector<CheckResult> Check() const override;

 private:
  struct Impl;
  explicit LocalRepository(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Objects added in one transaction, all or nothing: Commit stores every one,
// and an import destroyed before that stores none, also when Add failed on
// the way. It holds the repository's write lock from BeginImport to its end,
// so other writers wait (and give up busy after the busy timeout) meanwhile.
// It must not outlive the LocalRepository it came from.
class LocalRepository::ObjectImport : public AdminStore::Import {
 public:
  ObjectImport(ObjectImport&&) noexcept;
  ObjectImport& operator=(ObjectImport&&) = delete;
  ~ObjectImport() override;

  void Add(const ObjectRecord& object) override;
  void Commit() override;

  std::int64_t objects_added() const override;
  std::int64_t classes_created() const override;

 private:
  friend class LocalRepository;
  struct State;
  explicit ObjectImport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_LOCAL_REPOSITORY_H_
