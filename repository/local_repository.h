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

// A removal refused because something still uses what would go; the
// message says what and how much, and `force` would remove it anyway.
class InUseError : public RepositoryError {
 public:
  using RepositoryError::RepositoryError;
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
  std::string by;             // user ID that signed on, or the operator
  std::int32_t severity = 0;  // the object's values after the update
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;  // a text that maps to status_no, if any
};

// One change of `Changes`: an object's values before and after it. The
// values before are unknown for the first change recorded of an object
// whose history was written by an older version of this library.
struct ChangeEntry {
  std::string at;
  std::string by;
  std::string class_name;
  std::string object_name;
  bool removed = false;  // the object has been removed since
  std::optional<std::int32_t> severity_before;
  std::optional<std::int32_t> status_before;
  std::optional<std::string> status_text_before;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;
};

// Which changes `Changes` returns, newest first.
struct ChangeFilter {
  std::optional<std::string> since;       // "YYYY-MM-DDTHH:MM:SSZ": at or after
  std::optional<std::string> class_name;  // also the class of removed objects
  std::int64_t limit = 0;                 // 0: no limit
};

// Which objects `ListObjects` returns; every filter given must hold.
struct ObjectFilter {
  std::optional<std::string> class_name;
  std::vector<std::int32_t> severities;    // any of them; empty: any severity
  std::optional<std::string> status_text;  // the number it maps to
  std::optional<std::string> updated_since;
  std::optional<std::string> name_glob;  // * ? [...], case-sensitive
};

// How many objects of one class are at one severity.
struct SeverityCount {
  std::int32_t severity = 0;
  std::int64_t objects = 0;
};

// A class and its counts, ascending by severity, only those that occur.
struct ClassCounts {
  std::string class_name;
  std::vector<SeverityCount> counts;
};

// What `Info` tells of a repository.
struct RepositoryInfo {
  std::string name;
  std::string path;
  std::string kind;  // "local"
  int schema_version = 0;
  PasswordCost cost;
  bool read_only = false;
  std::int64_t users = 0;
  std::int64_t classes = 0;
  std::int64_t objects = 0;
  std::int64_t status_texts = 0;
  std::int64_t history_rows = 0;  // removed objects' included
  std::int64_t size_bytes = 0;    // the file and its -wal and -shm
};

// A repository found in the repository directory.
struct RepositoryEntry {
  std::string name;
  std::string kind;  // "local"
  std::string path;
  std::int64_t size_bytes = 0;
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

  // The repositories in the repository directory, by name; none when it
  // does not exist. Their files are only listed, not opened.
  static std::vector<RepositoryEntry> List();

  // Throws, saying why, when this user may read the repository but not
  // change it; lets a command refuse before it asks for anything.
  void RequireWritable() const;

  RepositoryInfo Info() const;

  // A consistent copy of the repository in a new file `path` (0600), made
  // while tools go on writing; fails if `path` exists.
  void Backup(const std::string& path) const;

  // The cost of new and changed passwords; the hash of every other user is
  // brought to it at that user's next sign-on.
  void SetCost(const PasswordCost& cost);
  // Seconds that the last hash made by Create or SetCost took: about what
  // one sign-on costs.
  double last_hash_seconds() const;

  // Throws unless the user exists.
  void RequireUser(std::string_view user_id) const;
  void AddUser(std::string_view user_id, std::string_view password);
  void RemoveUser(std::string_view user_id);
  void SetPassword(std::string_view user_id, std::string_view password);
  std::vector<std::string> ListUsers() const;

  void AddClass(std::string_view class_name);
  // A class that has objects is refused, saying how many, unless `force`;
  // then its objects go too, their history as RemoveObject keeps it.
  // Returns the number of objects removed.
  std::int64_t RemoveClass(std::string_view class_name, bool force);
  std::vector<std::string> ListClasses() const;

  // The class must exist; the name must be new within the class.
  void AddObject(std::string_view class_name, std::string_view object_name,
                 std::int32_t severity = 0, std::int32_t status_no = 0);
  ObjectInfo GetObject(std::string_view class_name, std::string_view object_name) const;
  // All objects, or those of one class, ordered by class and name.
  std::vector<ObjectInfo> ListObjects(std::optional<std::string_view> class_name = {}) const;
  // Those that pass `filter`, ordered by class and name.
  std::vector<ObjectInfo> ListObjects(const ObjectFilter& filter) const;
  // The object goes; its history stays, found by class and object name in
  // Changes. Returns the number of history rows kept.
  std::int64_t RemoveObject(std::string_view class_name, std::string_view object_name);
  // An operator's change of an object, recorded in its history as `by`, as
  // a tool's update is. At least one of the two is given.
  ObjectInfo SetObject(std::string_view class_name, std::string_view object_name,
                       std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                       std::string_view by);
  // How many objects are at each severity, per class (ordered by name), of
  // every class or of one.
  std::vector<ClassCounts> CountBySeverity(std::optional<std::string_view> class_name) const;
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
  // Changes of every object, removed ones included, newest first.
  std::vector<ChangeEntry> Changes(const ChangeFilter& filter) const;
  // Removes the history rows older than `before`, or all but the newest
  // `keep` of each object; returns how many went.
  std::int64_t PruneHistoryBefore(std::string_view before);
  std::int64_t PruneHistoryKeeping(std::int64_t keep);

  // The text must be new; several texts may share one number.
  void AddStatusText(std::string_view text, std::int32_t number);
  // Refused, saying how many, when objects hold its number and no other
  // text maps to that number, unless `force`.
  void RemoveStatusText(std::string_view text, bool force);
  // The number of a text; throws when there is no such text.
  std::int32_t StatusNumber(std::string_view text) const;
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
