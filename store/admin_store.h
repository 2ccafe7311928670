// The admin side of a repository, whatever kind of store holds it: what
// cawvadmin does, through one code path for every kind.
#ifndef CAWV_STORE_ADMIN_STORE_H_
#define CAWV_STORE_ADMIN_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin_types.h"
#include "errors.h"
#include "password.h"

namespace cawv {

// One open repository. Every method throws RepositoryError on failure, with
// nothing changed. Passwords are only hashed, never stored or shown.
class AdminStore {
 public:
  virtual ~AdminStore() = default;

  // Throws, saying why, when this user may read the repository but not
  // change it; lets a command refuse before it asks for anything.
  virtual void RequireWritable() const = 0;

  virtual RepositoryInfo Info() const = 0;

  // A consistent copy of the repository in a new file `path` (0600), made
  // while tools go on writing; fails if `path` exists.
  virtual void Backup(const std::string& path) const = 0;

  // The cost of new and changed passwords; the hash of every other user is
  // brought to it at that user's next sign-on.
  virtual void SetCost(const PasswordCost& cost) = 0;
  // Seconds that the last hash made by Create or SetCost took: about what
  // one sign-on costs.
  virtual double last_hash_seconds() const = 0;

  // Throws unless the user exists.
  virtual void RequireUser(std::string_view user_id) const = 0;
  virtual void AddUser(std::string_view user_id, std::string_view password) = 0;
  virtual void RemoveUser(std::string_view user_id) = 0;
  virtual void SetPassword(std::string_view user_id, std::string_view password) = 0;
  virtual std::vector<std::string> ListUsers() const = 0;

  virtual void AddClass(std::string_view class_name) = 0;
  // A class that has objects is refused with InUseError, saying how many,
  // unless `force`; then its objects go too, their history as RemoveObject
  // keeps it. Returns the number of objects removed.
  virtual std::int64_t RemoveClass(std::string_view class_name, bool force) = 0;
  virtual std::vector<std::string> ListClasses() const = 0;

  // The class must exist; the name must be new within the class.
  virtual void AddObject(std::string_view class_name, std::string_view object_name,
                         std::int32_t severity, std::int32_t status_no) = 0;
  virtual ObjectInfo GetObject(std::string_view class_name, std::string_view object_name) const = 0;
  // Those that pass `filter`, in its order, each handed to `visit` as it
  // is read, so that listing any number of them takes no more memory than
  // one. A page that starts `after` a key is found through the key, not by
  // counting the rows before it.
  virtual void VisitObjects(const ObjectFilter& filter,
                            const std::function<void(const ObjectInfo&)>& visit) const = 0;
  // The same, gathered: for a few objects.
  std::vector<ObjectInfo> ListObjects(const ObjectFilter& filter) const {
    std::vector<ObjectInfo> objects;
    VisitObjects(filter, [&objects](const ObjectInfo& object) { objects.push_back(object); });
    return objects;
  }
  // The object goes; its history stays, found by class and object name in
  // Changes. Returns the number of history rows kept.
  virtual std::int64_t RemoveObject(std::string_view class_name, std::string_view object_name) = 0;
  // An operator's change of an object, recorded in its history as `by`, as
  // a tool's update is. At least one of the two is given.
  virtual ObjectInfo SetObject(std::string_view class_name, std::string_view object_name,
                               std::optional<std::int32_t> severity,
                               std::optional<std::int32_t> status_no, std::string_view by) = 0;
  // How many objects are at each severity, per class (ordered by name), of
  // every class or of one.
  virtual std::vector<ClassCounts> CountBySeverity(
      std::optional<std::string_view> class_name) const = 0;
  // Every object, or those of one class, ordered by class and name, each
  // handed to `visit` as it is read, so that exporting any number of objects
  // takes no more memory than one. An unknown class fails before any call.
  virtual void ForEachObject(std::optional<std::string_view> class_name,
                             const std::function<void(const ObjectRecord&)>& visit) const = 0;

  // Objects added in one transaction, all or nothing: Commit stores every
  // one, and an import destroyed before that stores none, also when Add
  // failed on the way. It must not outlive the store it came from.
  class Import {
   public:
    virtual ~Import() = default;
    // The checks of AddObject. A failed Add stores nothing of that object;
    // those added before it stay in the import. `line` (increasing from
    // call to call) names the object where a store finds only later that
    // it exists already: CheckAdded and Commit then throw RecordError.
    virtual void Add(const ObjectRecord& object, std::uint64_t line) = 0;
    // The same, numbered by the order of the calls.
    void Add(const ObjectRecord& object) { Add(object, ++added_calls_); }
    // Throws RecordError for the first object added so far that exists
    // already, where the store would find that only at Commit: an input
    // that fails further on is refused for the earlier object first.
    virtual void CheckAdded() = 0;
    virtual void Commit() = 0;
    virtual std::int64_t objects_added() const = 0;
    virtual std::int64_t classes_created() const = 0;

   private:
    std::uint64_t added_calls_ = 0;
  };
  // With create_classes, a class that does not exist is created by the
  // import; without, it is an error.
  virtual std::unique_ptr<Import> StartImport(bool create_classes) = 0;

  // The history of one object, oldest first, each entry handed to `visit`
  // as it is read.
  virtual void VisitHistory(std::string_view class_name, std::string_view object_name,
                            const std::function<void(const HistoryEntry&)>& visit) const = 0;
  // The same in the order and the page `options` ask for.
  virtual void VisitHistory(std::string_view class_name, std::string_view object_name,
                            const HistoryOptions& options,
                            const std::function<void(const HistoryEntry&)>& visit) const = 0;
  // The time of the newest change of any object, removed ones included;
  // none before the first (or when pruning took them all).
  virtual std::optional<std::string> LastChangeAt() const = 0;
  // Changes of every object, removed ones included, newest first, each
  // handed to `visit` as it is read.
  virtual void VisitChanges(const ChangeFilter& filter,
                            const std::function<void(const ChangeEntry&)>& visit) const = 0;
  // The same two, gathered: for a few entries.
  std::vector<HistoryEntry> History(std::string_view class_name,
                                    std::string_view object_name) const {
    std::vector<HistoryEntry> entries;
    VisitHistory(class_name, object_name,
                 [&entries](const HistoryEntry& entry) { entries.push_back(entry); });
    return entries;
  }
  std::vector<ChangeEntry> Changes(const ChangeFilter& filter) const {
    std::vector<ChangeEntry> changes;
    VisitChanges(filter, [&changes](const ChangeEntry& change) { changes.push_back(change); });
    return changes;
  }
  // Removes the history rows older than `before`, or all but the newest
  // `keep` of each object; returns how many went.
  virtual std::int64_t PruneHistoryBefore(UtcInstant before) = 0;
  virtual std::int64_t PruneHistoryKeeping(std::int64_t keep) = 0;

  // The text must be new; several texts may share one number.
  virtual void AddStatusText(std::string_view text, std::int32_t number) = 0;
  // Refused with InUseError, saying how many, when objects hold its number
  // and no other text maps to that number, unless `force`.
  virtual void RemoveStatusText(std::string_view text, bool force) = 0;
  // The number of a text; throws when there is no such text.
  virtual std::int32_t StatusNumber(std::string_view text) const = 0;
  virtual std::vector<StatusText> ListStatusTexts() const = 0;

  // Every check of the repository's soundness that its kind has, in a fixed
  // order, each with what it found wrong. Reads only; throws only when the
  // repository cannot be read at all.
  virtual std::vector<CheckResult> Check() const = 0;
};

// How the admin signs on to a server repository; a local one needs none.
// The user is libpq's own choice (PGUSER, the service file, the login
// name), never the command line's.
struct AdminSignOn {
  // The password, when it was given (read from standard input).
  std::optional<std::string> password;
  // Asked once for the password when the server wants one, none was given
  // and libpq's own places (PGPASSFILE or ~/.pgpass, PGSERVICE) had none
  // it took; none: give up.
  std::function<std::optional<std::string>()> ask;
};

// Every function below takes the repository directory `home` as given
// (RepositoryHome() is the usual one); none reads it from the environment.

// The repositories in `home`, local and server ones, by name; none when it
// does not exist. Their files are only listed, never opened: a name that
// is both kinds is listed twice.
std::vector<RepositoryEntry> ListRepositories(const std::string& home);

// What create --server may do beyond the safe default.
struct ServerCreateOptions {
  // Allow a connection string that lets an unproven server ask for the
  // password (recorded in the descriptor).
  bool insecure_transport = false;
  // Take a repository that the database holds already.
  bool adopt = false;
};

// What a new repository is to be.
struct AdminCreateOptions {
  // A local repository: the cost of its password hashes, and the group it
  // is shared with (empty: none).
  PasswordCost cost;
  std::string group;
  // A server repository in the database that this libpq connection string
  // names; then `cost` and `group` are not used.
  std::optional<std::string> server_conninfo;
  ServerCreateOptions server;
};

// Creates a repository of that name, of the kind `options` ask for: a
// local file, or with a connection string the tables on the server and
// the descriptor; throws RepositoryError when it exists or cannot be made,
// saying why, and leaves nothing that could be taken for it then.
std::unique_ptr<AdminStore> CreateAdminStore(const std::string& home, std::string_view name,
                                             const AdminCreateOptions& options,
                                             const AdminSignOn& sign_on = {});

// Opens the repository of that name, whichever kind it is; throws
// RepositoryError when there is none or it cannot be opened, saying why.
std::unique_ptr<AdminStore> OpenAdminStore(const std::string& home, std::string_view name,
                                           const AdminSignOn& sign_on = {});

// The same for reading only, as a status page does: nothing is ever
// written, and every method that would change something throws as
// RequireWritable does. A local file is opened read-only by the engine and
// never upgraded; where no -wal and -shm are there (no writer has it
// open), or this user may not make them, it is read without making them,
// as it stood when opened: open it anew for a fresh view. A server
// repository signs on as libpq's user (a member of the viewers role
// suffices) and reads in read-only transactions.
std::unique_ptr<AdminStore> OpenAdminStoreForReading(const std::string& home, std::string_view name,
                                                     const AdminSignOn& sign_on = {});

}  // namespace cawv

#endif  // CAWV_STORE_ADMIN_STORE_H_
