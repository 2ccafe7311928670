// Administration of local repositories: one SQLite file per repository in
// the repository directory. The admin tool uses this; the client operations
// in cawvapi.cc reach the same files through the narrower Store interface.
#ifndef CAWV_REPOSITORY_LOCAL_REPOSITORY_H_
#define CAWV_REPOSITORY_LOCAL_REPOSITORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cawv {

// Every failure of this interface: a message fit to show a user as it stands.
class RepositoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest repository name, user ID, class name, object name and status text.
constexpr std::size_t kMaxRepositoryName = 30;
constexpr std::size_t kMaxUserId = 127;
constexpr std::size_t kMaxPassword = 127;
constexpr std::size_t kMaxClassName = 127;
constexpr std::size_t kMaxObjectName = 255;
constexpr std::size_t kMaxStatusText = 255;

// The repository directory: $CAWVAPI_HOME if set and not empty, else
// $XDG_DATA_HOME/cawvapi, else $HOME/.local/share/cawvapi.
std::string RepositoryHome();

// A name is 1 to 30 characters of A-Z a-z 0-9 _ - . and does not begin with
// "."; anything else could name a path outside the repository directory.
bool IsValidRepositoryName(std::string_view name);

// The file of a repository: <home>/<name>.db. Throws for an invalid name.
std::string RepositoryPath(std::string_view name);

// Cost of the argon2id password hash; it is kept inside each stored hash.
struct PasswordCost {
  unsigned long long ops = 2;                // passes
  std::size_t memory = 19u * 1024u * 1024u;  // bytes
};

struct ObjectInfo {
  std::string class_name;
  std::string name;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;  // a text that maps to status_no, if any
  std::string updated_by;                  // empty until the first update
  std::string updated_at;                  // UTC, "YYYY-MM-DDTHH:MM:SSZ"; empty until then
};

struct HistoryEntry {
  std::string at;             // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string by;             // user ID that signed on
  std::int32_t severity = 0;  // the object's values after the update
  std::int32_t status_no = 0;
};

struct StatusText {
  std::string text;
  std::int32_t number = 0;
};

// What bulk import takes and export gives for one object. The texts are
// borrowed: from the caller during ObjectImport::Add, from the repository
// during one call of ForEachObject's visitor.
struct ObjectRecord {
  std::string_view class_name;
  std::string_view name;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
};

// One open repository. Every method throws RepositoryError on failure, with
// nothing changed. Passwords are only hashed, never stored or shown.
class LocalRepository {
 public:
  // Creates the repository directory (0700) if needed and a new repository
  // file (0600); fails if the repository exists, and leaves nothing that
  // could be taken for it when it fails or is killed on the way. With a
  // group, the directory is made setgid to it (2770) and the file 0660 of
  // that group, so that every member may use it; this user must be one.
  static LocalRepository Create(std::string_view name, const PasswordCost& cost = {},
                                std::string_view group = {});
  // Opens an existing repository; fails if there is none of that name, or if
  // it fails the checks of trust.h, saying why. A file this user may read
  // but not write is opened read-only: reading works, changes are refused.
  static LocalRepository Open(std::string_view name);

  LocalRepository(LocalRepository&&) noexcept;
  LocalRepository& operator=(LocalRepository&&) noexcept;
  ~LocalRepository();

  // Throws, saying why, when this user may read the repository but not
  // change it; lets a command refuse before it asks for anything.
  void RequireWritable() const;

  void AddUser(std::string_view user_id, std::string_view password);
  void RemoveUser(std::string_view user_id);
  void SetPassword(std::string_view user_id, std::string_view password);
  std::vector<std::string> ListUsers() const;

  void AddClass(std::string_view class_name);
  std::vector<std::string> ListClasses() const;

  // The class must exist; the name must be new within the class.
  void AddObject(std::string_view class_name, std::string_view object_name,
                 std::int32_t severity = 0, std::int32_t status_no = 0);
  ObjectInfo GetObject(std::string_view class_name, std::string_view object_name) const;
  // All objects, or those of one class, ordered by class and name.
  std::vector<ObjectInfo> ListObjects(std::optional<std::string_view> class_name = {}) const;
  // Every object, or those of one class, ordered by class and name, each
  // handed to `visit` as it is read, so that exporting any number of objects
  // takes no more memory than one. An unknown class fails before any call.
  void ForEachObject(std::optional<std::string_view> class_name,
                     const std::function<void(const ObjectRecord&)>& visit) const;

  // Begins a bulk import of new objects (see ObjectImport). With
  // create_classes, a class that does not exist is created by the import;
  // without, it is an error.
  class ObjectImport;
  ObjectImport BeginImport(bool create_classes);

  // Oldest first.
  std::vector<HistoryEntry> History(std::string_view class_name,
                                    std::string_view object_name) const;

  // The text must be new; several texts may share one number.
  void AddStatusText(std::string_view text, std::int32_t number);
  std::vector<StatusText> ListStatusTexts() const;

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
class LocalRepository::ObjectImport {
 public:
  ObjectImport(ObjectImport&&) noexcept;
  ObjectImport& operator=(ObjectImport&&) = delete;
  ~ObjectImport();

  // The checks of AddObject. A failed Add stores nothing of that object;
  // those added before it stay in the import.
  void Add(const ObjectRecord& object);
  void Commit();

  std::int64_t objects_added() const;
  std::int64_t classes_created() const;

 private:
  friend class LocalRepository;
  struct State;
  explicit ObjectImport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cawv

#endif  // CAWV_REPOSITORY_LOCAL_REPOSITORY_H_
