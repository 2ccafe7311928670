#include "local_repository.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <utility>

#include "password.h"
#include "paths.h"
#include "repository_time.h"
#include "schema.h"
#include "sqlite_db.h"
#include "trust.h"

namespace cawv {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void RemoveRepositoryFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

// The folder a backup was built in, with whatever the engine left there.
void RemovePrivateFolder(const std::string& folder, const std::string& copy) {
  RemoveRepositoryFiles(copy);
  unlink((copy + "-journal").c_str());
  rmdir(folder.c_str());
}

// A test aid: with CAWV_TEST_CREATE_KILL=POINT a create kills itself there,
// as a power cut or kill -9 would, so that tests can see what it leaves.
void KillForTestAt(const char* point) {
  const char* wanted = std::getenv("CAWV_TEST_CREATE_KILL");
  if (wanted != nullptr && std::strcmp(wanted, point) == 0) raise(SIGKILL);
}

gid_t GroupNamed(std::string_view name) {
  std::vector<char> buffer(kGroupEntryBufferSize);
  struct group entry;
  struct group* found = nullptr;
  std::string text(name);
  if (getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    throw RepositoryError("no group named " + Quoted(name));
  }
  return found->gr_gid;
}

// Makes the folder a setgid one of `group`, 2770, so that every member may
// add the engine's -wal and -shm and they carry that group. Only a folder
// this user makes or owns is changed; one that is already shared that way
// is taken as it is.
void ShareHome(std::string_view name, const std::string& home, gid_t group,
               const std::string& group_name) {
  struct stat info;
  if (stat(home.c_str(), &info) != 0) {
    // The folders above must let the group's members through to it.
    std::size_t slash = home.find_last_of('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(home.substr(0, slash), 0711);
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
      throw RepositoryError(SystemError("cannot create the directory", home, errno));
    }
    if (stat(home.c_str(), &info) != 0) {
      throw RepositoryError(SystemError("cannot read", home, errno));
    }
  }
  if (!S_ISDIR(info.st_mode)) throw RepositoryError(home + " exists and is not a directory");
  if (info.st_uid == geteuid()) {
    if (chown(home.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        chmod(home.c_str(), 02770) != 0) {
      throw RepositoryError(SystemError("cannot share with group " + group_name, home, errno));
    }
    return;
  }
  bool shared = info.st_gid == group && (info.st_mode & S_ISGID) != 0 &&
                (info.st_mode & 070) == 070 && (info.st_mode & S_IWOTH) == 0;
  if (!shared) {
    throw RepositoryError(
        "repository " + Quoted(name) + ": cannot share " + DescribeFile(home, true) +
        " with group " + group_name +
        ": it is not yours, and not a setgid directory of that group of mode 2770");
  }
}

// Throws unless the folder, and the repository file when it exists, pass
// the checks of trust.h.
TrustCheck CheckTrusted(std::string_view name, const std::string& home, const std::string& path) {
  TrustCheck check = CheckRepositoryFiles(name, home, path);
  if (check.verdict == TrustVerdict::kMissing) {
    throw RepositoryError("no repository named " + Quoted(name));
  }
  if (check.verdict != TrustVerdict::kTrusted) throw RepositoryError(check.reason);
  return check;
}

}  // namespace

struct LocalRepository::Impl {
  std::string name;
  std::string path;
  SharedFileLock snapshot_lock;  // before db, so that it outlives the connection
  SqliteHandle db;
  PasswordCost cost;
  bool read_only = false;
  bool read_only_file_system = false;  // why read_only, when it is not permissions
  int version = kSchemaVersion;        // of the file's layout, once opened
  double last_hash_seconds = 0;

  // A transaction that holds the write lock from the start, so that its
  // checks and its changes see the same repository; rolled back unless
  // committed.
  class Transaction {
   public:
    explicit Transaction(const Impl& impl) : impl_(impl) {
      impl_.RequireWritable();
      impl_.Expect(Exec(impl_.db.get(), "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
      if (!done_) Exec(impl_.db.get(), "ROLLBACK");
    }
    void Commit() {
      impl_.Expect(Exec(impl_.db.get(), "COMMIT"), SQLITE_OK, "cannot commit");
      done_ = true;
    }

   private:
    const Impl& impl_;
    bool done_ = false;
  };

  // What needs the tables of the current layout, in a file that could not
  // be upgraded when it was opened (another writer held it).
  void RequireCurrentLayout() const {
    if (version >= kSchemaVersion) return;
    throw RepositoryError("repository " + Quoted(name) + ": the file is of version " +
                          std::to_string(version) +
                          " and could not be upgraded now (busy); try again");
  }

  // Said before a change is tried, rather than the engine's "attempt to
  // write a readonly database".
  void RequireWritable() const {
    if (!read_only) return;
    if (read_only_file_system) {
      throw RepositoryError("repository " + Quoted(name) + ": read-only file system: " + path +
                            " is on a file system mounted read-only");
    }
    throw RepositoryError("repository " + Quoted(name) + ": permission denied: " +
                          DescribeFile(path, true) + ": you may read it but not change it");
  }

  [[noreturn]] void Fail(const std::string& what) const {
    // The file is writable (else RequireWritable said so), so the engine
    // was kept from writing a -wal or -shm another member made: name it.
    if ((sqlite3_errcode(db.get()) & 0xff) == SQLITE_READONLY && !path.empty()) {
      for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = path + suffix;
        if (PathExists(side) && faccessat(AT_FDCWD, side.c_str(), W_OK, AT_EACCESS) != 0) {
          throw RepositoryError("repository " + Quoted(name) + ": " + what +
                                ": permission denied: " + DescribeFile(side, true));
        }
      }
    }
    throw RepositoryError("repository " + Quoted(name) + ": " + what + ": " +
                          LastError(db.get()).message);
  }
  void Expect(int rc, int wanted, const std::string& what) const {
    if (rc != wanted) Fail(what);
  }
  bool IsConstraintFailure(int rc) const { return (rc & 0xff) == SQLITE_CONSTRAINT; }

  std::int64_t ClassId(std::string_view class_name) const {
    Statement find(db.get(), "SELECT id FROM classes WHERE name = ?1");
    find.Bind(1, class_name);
    int rc = find.Step();
    if (rc == SQLITE_DONE) throw RepositoryError("no class " + Quoted(class_name));
    Expect(rc, SQLITE_ROW, "cannot read the classes");
    return find.Int(0);
  }

  std::int64_t ObjectId(std::string_view class_name, std::string_view object_name) const {
    std::int64_t class_id = ClassId(class_name);
    Statement find(db.get(), "SELECT id FROM objects WHERE class_id = ?1 AND name = ?2");
    find.Bind(1, class_id).Bind(2, object_name);
    int rc = find.Step();
    if (rc == SQLITE_DONE) {
      throw RepositoryError("no object " + Quoted(object_name) + " of class " + Quoted(class_name));
    }
    Expect(rc, SQLITE_ROW, "cannot read the objects");
    return find.Int(0);
  }

  // Status number -> the first of its texts in text order, as listings show.
  std::unordered_map<std::int32_t, std::string> StatusTextsByNumber() const {
    Statement list(db.get(), "SELECT number, text FROM status_texts ORDER BY number, text");
    std::unordered_map<std::int32_t, std::string> texts;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      texts.emplace(static_cast<std::int32_t>(list.Int(0)), list.Text(1));
    }
    Expect(rc, SQLITE_DONE, "cannot list the status texts");
    return texts;
  }

  std::int64_t Count(const char* sql, std::optional<std::int64_t> parameter = {}) const {
    Statement count(db.get(), sql);
    if (parameter) count.Bind(1, *parameter);
    Expect(count.Step(), SQLITE_ROW, "cannot count");
    return count.Int(0);
  }

  void Run(const char* sql, std::int64_t parameter, const char* what) const {
    Statement statement(db.get(), sql);
    statement.Bind(1, parameter);
    Expect(statement.Run(), SQLITE_DONE, what);
  }

  void PutSetting(const char* key, const std::string& value) const {
    Statement put(db.get(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    put.Bind(1, key).Bind(2, value);
    Expect(put.Run(), SQLITE_DONE, "cannot store the settings");
  }

  std::optional<std::string> Setting(const char* key) const {
    Statement get(db.get(), "SELECT value FROM settings WHERE key = ?1");
    get.Bind(1, key);
    int rc = get.Step();
    if (rc == SQLITE_DONE) return std::nullopt;
    Expect(rc, SQLITE_ROW, "cannot read the settings");
    return get.Text(0);
  }
};

LocalRepository::LocalRepository(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalRepository::LocalRepository(LocalRepository&&) noexcept = default;
LocalRepository& LocalRepository::operator=(LocalRepository&&) noexcept = default;
LocalRepository::~LocalRepository() = default;

LocalRepository LocalRepository::Create(const std::string& home, std::string_view name,
                                        const PasswordCost& cost, std::string_view group) {
  CheckRepositoryName(name);
  CheckPasswordCost(cost);
  std::string path = RepositoryPath(home, name);
  std::optional<gid_t> shared_group;
  if (!group.empty()) {
    shared_group = GroupNamed(group);
    if (geteuid() != 0 && !InGroup(*shared_group)) {
      throw RepositoryError("repository " + Quoted(name) + ": you are not a member of group " +
                            Quoted(group));
    }
    ShareHome(name, home, *shared_group, std::string(group));
  } else {
    MakeDirectories(home);
  }
  TrustCheck home_check = CheckRepositoryHome(name, home);
  if (home_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(home_check.reason);
  if (PathExists(path)) throw RepositoryError("repository " + Quoted(name) + " exists");

  // Built in full under a name no repository can have (names never begin
  // with "."), then moved into place only if the name is still free: a
  // create killed on the way leaves a file nobody opens and that blocks no
  // later create. Stale ones are left for the user to remove, since only
  // the name tells they are stale.
  std::string temporary = home + "/." + std::string(name) + ".db.tmp-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0 && errno == EACCES) {
    throw RepositoryError("repository " + Quoted(name) +
                          ": permission denied: " + DescribeFile(home, true));
  }
  if (fd < 0) throw RepositoryError(SystemError("cannot create a file in", home, errno));
  // SQLite gives its -wal and -shm files the owner, group and mode of this
  // one, whatever the umask.
  bool prepared = fchmod(fd, shared_group ? 0660 : 0600) == 0 &&
                  (!shared_group || fchown(fd, static_cast<uid_t>(-1), *shared_group) == 0);
  int error = errno;
  close(fd);
  if (!prepared) {
    unlink(temporary.c_str());
    throw RepositoryError(SystemError("cannot set the mode of", temporary, error));
  }

  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->cost = cost;
  try {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    impl->db.reset(raw);
    impl->Expect(rc, SQLITE_OK, "cannot open");
    SetBusyWait(raw);
    // WAL lets readers go on while a writer holds the lock; the mode is kept
    // in the file, so every later connection uses it too.
    impl->Expect(Exec(raw, "PRAGMA journal_mode = WAL"), SQLITE_OK, "cannot set WAL mode");
    impl->Expect(Exec(raw, "PRAGMA foreign_keys = ON"), SQLITE_OK, "cannot enable foreign keys");
    impl->Expect(Exec(raw, "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin");
    impl->Expect(CreateSchema(raw), SQLITE_OK, "cannot create the tables");
    impl->PutSetting("password_ops", std::to_string(cost.ops));
    impl->PutSetting("password_memory", std::to_string(cost.memory));
    auto started = std::chrono::steady_clock::now();
    impl->PutSetting("unknown_user_hash", UnguessableHash(cost));
    impl->last_hash_seconds = SecondsSince(started);
    impl->Expect(Exec(raw, "COMMIT"), SQLITE_OK, "cannot commit");
    KillForTestAt("before-close");
    // The last connection's close checkpoints the -wal into the file and
    // removes it and the -shm, so the file alone is moved into place.
    if (sqlite3_close(impl->db.release()) != SQLITE_OK) {
      throw RepositoryError("repository " + Quoted(name) + ": cannot close " + temporary);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
      if (PathExists(temporary + suffix)) {
        throw RepositoryError("repository " + Quoted(name) + ": the engine left " + temporary +
                              suffix);
      }
    }
    KillForTestAt("before-rename");
    error = MoveIntoPlace(temporary, path);
    if (error == EEXIST) throw RepositoryError("repository " + Quoted(name) + " exists");
    if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
  } catch (...) {
    impl->db.reset();
    RemoveRepositoryFiles(temporary);
    throw;
  }
  LocalRepository created = Open(home, name);
  created.impl_->last_hash_seconds = impl->last_hash_seconds;
  return created;
}

LocalRepository LocalRepository::Open(const std::string& home, std::string_view name) {
  CheckRepositoryName(name);
  std::string path = RepositoryPath(home, name);
  TrustCheck trusted = CheckTrusted(name, home, path);
  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->path = path;
  // Read-only commands still work on a file this user may only read.
  impl->read_only = !trusted.writable;
  impl->read_only_file_system = trusted.read_only_file_system;
  FileAccess access = FileAccess::kReadWrite;
  if (impl->read_only) {
    // The engine would make a -wal and -shm of this user's own with the
    // file's mode, which the file's owner could then not write: it could
    // no longer change its own repository. With neither there, no
    // connection is open and everything is in the file, so it is read as
    // it stands, holding the lock that keeps a closing writer from copying
    // its -wal into the file meanwhile.
    if (!PathExists(path + "-wal") && !PathExists(path + "-shm")) {
      access = FileAccess::kReadOnlySnapshot;
      impl->snapshot_lock.Take(path);
    } else {
      access = FileAccess::kReadOnly;
    }
  }
  EngineError error;
  int version = kSchemaVersion;
  if (OpenRepositoryFile(path, &impl->db, &error, &version, access) != SQLITE_OK) {
    throw RepositoryError("repository " + Quoted(name) + ": " + error.message);
  }
  // Older files lack only indexes; one that cannot be upgraded now (held
  // busy, or read-only) is still used as it is, just slower to list.
  impl->version = version;
  if (!impl->read_only && UpgradeSchema(impl->db.get(), version) == SQLITE_OK) {
    impl->version = kSchemaVersion;
  }
  std::optional<std::string> ops = impl->Setting("password_ops");
  std::optional<std::string> memory = impl->Setting("password_memory");
  if (ops || memory) {
    std::optional<PasswordCost> cost = ParseCost(ops.value_or(""), memory.value_or(""));
    if (!cost) throw RepositoryError("repository " + Quoted(name) + ": damaged password settings");
    impl->cost = *cost;
  }
  return LocalRepository(std::move(impl));
}

void LocalRepository::RequireWritable() const { impl_->RequireWritable(); }

void LocalRepository::AddUser(std::string_view user_id, std::string_view password) {
  impl_->RequireWritable();
  CheckText("a user ID", user_id, 1, kMaxUserId);
  CheckText("a password", password, 1, kMaxPassword);
  std::string hash = HashPassword(password, impl_->cost);
  Statement add(impl_->db.get(), "INSERT INTO users (user_id, password_hash) VALUES (?1, ?2)");
  add.Bind(1, user_id).Bind(2, hash);
  int rc = add.Run();
  if (impl_->IsConstraintFailure(rc)) throw RepositoryError("user " + Quoted(user_id) + " exists");
  impl_->Expect(rc, SQLITE_DONE, "cannot add the user");
}

void LocalRepository::RemoveUser(std::string_view user_id) {
  impl_->RequireWritable();
  Statement remove(impl_->db.get(), "DELETE FROM users WHERE user_id = ?1");
  remove.Bind(1, user_id);
  impl_->Expect(remove.Run(), SQLITE_DONE, "cannot remove the user");
  if (sqlite3_changes(impl_->db.get()) == 0) throw RepositoryError("no user " + Quoted(user_id));
}

void LocalRepository::SetPassword(std::string_view user_id, std::string_view password) {
  impl_->RequireWritable();
  CheckText("a password", password, 1, kMaxPassword);
  std::string hash = HashPassword(password, impl_->cost);
  Statement set(impl_->db.get(), "UPDATE users SET password_hash = ?2 WHERE user_id = ?1");
  set.Bind(1, user_id).Bind(2, hash);
  impl_->Expect(set.Run(), SQLITE_DONE, "cannot set the password");
  if (sqlite3_changes(impl_->db.get()) == 0) throw RepositoryError("no user " + Quoted(user_id));
}

std::vector<std::string> LocalRepository::ListUsers() const {
  Statement list(impl_->db.get(), "SELECT user_id FROM users ORDER BY user_id");
  std::vector<std::string> users;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) users.push_back(list.Text(0));
  impl_->Expect(rc, SQLITE_DONE, "cannot list the users");
  return users;
}

void LocalRepository::AddClass(std::string_view class_name) {
  impl_->RequireWritable();
  CheckText("a class name", class_name, 1, kMaxClassName);
  Statement add(impl_->db.get(), "INSERT INTO classes (name) VALUES (?1)");
  add.Bind(1, class_name);
  int rc = add.Run();
  if (impl_->IsConstraintFailure(rc)) {
    throw RepositoryError("class " + Quoted(class_name) + " exists");
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot add the class");
}

std::vector<std::string> LocalRepository::ListClasses() const {
  Statement list(impl_->db.get(), "SELECT name FROM classes ORDER BY name");
  std::vector<std::string> classes;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) classes.push_back(list.Text(0));
  impl_->Expect(rc, SQLITE_DONE, "cannot list the classes");
  return classes;
}

void LocalRepository::AddObject(std::string_view class_name, std::string_view object_name,
                                std::int32_t severity, std::int32_t status_no) {
  impl_->RequireWritable();
  CheckText("an object name", object_name, 1, kMaxObjectName);
  std::int64_t class_id = impl_->ClassId(class_name);
  Statement add(
      impl_->db.get(),
      "INSERT INTO objects (class_id, name, severity, status_no) VALUES (?1, ?2, ?3, ?4)");
  add.Bind(1, class_id).Bind(2, object_name).Bind(3, severity).Bind(4, status_no);
  int rc = add.Run();
  if (impl_->IsConstraintFailure(rc)) {
    throw RepositoryError("object " + Quoted(object_name) + " of class " + Quoted(class_name) +
                          " exists");
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot add the object");
}

namespace {

// Columns: class, name, severity, status_no, status text, updated_by, updated_at.
constexpr const char* kObjectColumns =
    "SELECT c.name, o.name, o.severity, o.status_no,"
    " (SELECT text FROM status_texts WHERE number = o.status_no ORDER BY text LIMIT 1),"
    " o.updated_by, o.updated_at FROM objects o JOIN classes c ON c.id = o.class_id ";

ObjectInfo ReadObject(const Statement& row) {
  ObjectInfo info;
  info.class_name = row.Text(0);
  info.name = row.Text(1);
  info.severity = static_cast<std::int32_t>(row.Int(2));
  info.status_no = static_cast<std::int32_t>(row.Int(3));
  if (!row.IsNull(4)) info.status_text = row.Text(4);
  info.updated_by = row.Text(5);
  info.updated_at = row.Text(6);
  return info;
}

}  // namespace

ObjectInfo LocalRepository::GetObject(std::string_view class_name,
                                      std::string_view object_name) const {
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  Statement get(impl_->db.get(), (std::string(kObjectColumns) + "WHERE o.id = ?1").c_str());
  get.Bind(1, id);
  impl_->Expect(get.Step(), SQLITE_ROW, "cannot read the object");
  return ReadObject(get);
}

std::vector<ObjectInfo> LocalRepository::ListObjects(
    std::optional<std::string_view> class_name) const {
  // Two statements rather than one with an "everything" flag, which would
  // keep the planner from the index on the class.
  std::string sql = kObjectColumns;
  sql += class_name ? "WHERE o.class_id = ?1 ORDER BY o.name" : "ORDER BY c.name, o.name";
  Statement list(impl_->db.get(), sql.c_str());
  if (class_name) list.Bind(1, impl_->ClassId(*class_name));  // unknown: an error, not empty
  std::vector<ObjectInfo> objects;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) objects.push_back(ReadObject(list));
  impl_->Expect(rc, SQLITE_DONE, "cannot list the objects");
  return objects;
}

void LocalRepository::ForEachObject(std::optional<std::string_view> class_name,
                                    const std::function<void(const ObjectRecord&)>& visit) const {
  // Both orders come straight from the indexes on class names and on (class,
  // name), so a million rows are streamed without a sort.
  Statement list(impl_->db.get(),
                 class_name ? "SELECT o.name, o.severity, o.status_no FROM objects o"
                              " WHERE o.class_id = ?1 ORDER BY o.name"
                            : "SELECT o.name, o.severity, o.status_no, c.name FROM objects o"
                              " JOIN classes c ON c.id = o.class_id ORDER BY c.name, o.name");
  if (class_name) list.Bind(1, impl_->ClassId(*class_name));
  std::string row_class;
  std::string row_name;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    row_name = list.Text(0);
    if (!class_name) row_class = list.Text(3);
    ObjectRecord record;
    record.class_name = class_name ? *class_name : std::string_view(row_class);
    record.name = row_name;
    record.severity = static_cast<std::int32_t>(list.Int(1));
    record.status_no = static_cast<std::int32_t>(list.Int(2));
    visit(record);
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot list the objects");
}

std::vector<HistoryEntry> LocalRepository::History(std::string_view class_name,
                                                   std::string_view object_name) const {
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  Statement list(impl_->db.get(),
                 "SELECT updated_at, updated_by, severity, status_no FROM history"
                 " WHERE object_id = ?1 ORDER BY id");
  list.Bind(1, id);
  std::unordered_map<std::int32_t, std::string> texts = impl_->StatusTextsByNumber();
  std::vector<HistoryEntry> entries;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    HistoryEntry entry;
    entry.at = list.Text(0);
    entry.by = list.Text(1);
    entry.severity = static_cast<std::int32_t>(list.Int(2));
    entry.status_no = static_cast<std::int32_t>(list.Int(3));
    auto text = texts.find(entry.status_no);
    if (text != texts.end()) entry.status_text = text->second;
    entries.push_back(std::move(entry));
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot read the history");
  return entries;
}

void LocalRepository::AddStatusText(std::string_view text, std::int32_t number) {
  impl_->RequireWritable();
  CheckText("a status text", text, 1, kMaxStatusText);
  Statement add(impl_->db.get(), "INSERT INTO status_texts (text, number) VALUES (?1, ?2)");
  add.Bind(1, text).Bind(2, number);
  int rc = add.Run();
  if (impl_->IsConstraintFailure(rc)) {
    throw RepositoryError("status text " + Quoted(text) + " exists");
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot add the status text");
}

std::vector<StatusText> LocalRepository::ListStatusTexts() const {
  Statement list(impl_->db.get(), "SELECT text, number FROM status_texts ORDER BY number, text");
  std::vector<StatusText> texts;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    texts.push_back(StatusText{list.Text(0), static_cast<std::int32_t>(list.Int(1))});
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot list the status texts");
  return texts;
}

namespace {

std::optional<std::string> TextOf(const std::unordered_map<std::int32_t, std::string>& texts,
                                  std::optional<std::int32_t> number) {
  if (!number) return std::nullopt;
  auto found = texts.find(*number);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int32_t> OptionalInt(const Statement& row, int column) {
  if (row.IsNull(column)) return std::nullopt;
  return static_cast<std::int32_t>(row.Int(column));
}

std::int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

// Moves the history of the objects that `where` selects (with ?1 bound)
// into removed_history, with the values before each change filled in from
// the row before it where an older version left them out.
constexpr const char* kKeepHistory =
    "INSERT INTO removed_history (class_name, object_name, updated_at, updated_by, severity,"
    " status_no, severity_before, status_before)"
    " SELECT c.name, o.name, h.updated_at, h.updated_by, h.severity, h.status_no,"
    " coalesce(h.severity_before, (SELECT p.severity FROM history p"
    "   WHERE p.object_id = h.object_id AND p.id < h.id ORDER BY p.id DESC LIMIT 1)),"
    " coalesce(h.status_before, (SELECT p.status_no FROM history p"
    "   WHERE p.object_id = h.object_id AND p.id < h.id ORDER BY p.id DESC LIMIT 1))"
    " FROM objects o JOIN classes c ON c.id = o.class_id JOIN history h ON h.object_id = o.id ";

// Fills in the values before each change that older versions left out,
// from the row before it, so that pruning that row loses nothing of the
// rows that stay.
constexpr const char* kFillBefore =
    "UPDATE history SET"
    " severity_before = (SELECT p.severity FROM history p"
    "   WHERE p.object_id = history.object_id AND p.id < history.id ORDER BY p.id DESC LIMIT 1),"
    " status_before = (SELECT p.status_no FROM history p"
    "   WHERE p.object_id = history.object_id AND p.id < history.id ORDER BY p.id DESC LIMIT 1)"
    " WHERE severity_before IS NULL AND EXISTS (SELECT 1 FROM history p"
    "   WHERE p.object_id = history.object_id AND p.id < history.id)";

}  // namespace

RepositoryInfo LocalRepository::Info() const {
  RepositoryInfo info;
  info.name = impl_->name;
  info.path = impl_->path;
  info.kind = "local";
  info.schema_version = impl_->version;
  info.cost = impl_->cost;
  info.read_only = impl_->read_only;
  info.users = impl_->Count("SELECT count(*) FROM users");
  info.classes = impl_->Count("SELECT count(*) FROM classes");
  info.objects = impl_->Count("SELECT count(*) FROM objects");
  info.status_texts = impl_->Count("SELECT count(*) FROM status_texts");
  info.history_rows = impl_->Count("SELECT count(*) FROM history");
  if (impl_->version >= kValuesBeforeVersion)
    info.history_rows += impl_->Count("SELECT count(*) FROM removed_history");
  info.size_bytes =
      FileSize(impl_->path) + FileSize(impl_->path + "-wal") + FileSize(impl_->path + "-shm");
  return info;
}

void LocalRepository::Backup(const std::string& path) const {
  if (path.empty()) throw RepositoryError("the backup file name is empty");
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) throw RepositoryError(path + " exists");
  // Whoever opens the backup later would read a -wal or -journal beside it
  // into it, whoever put it there: refuse rather than leave a backup that
  // is not what was copied.
  auto refuse_side_files = [&path]() {
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
      std::string side = path + suffix;
      if (PathExists(side)) {
        throw RepositoryError(side + " exists: it would be read into the backup; remove it" +
                              " or choose another name");
      }
    }
  };
  refuse_side_files();
  // Built in a folder of its own (0700) beside the backup and moved into
  // place complete: a failed or killed backup leaves no file that could be
  // taken for one, and the engine's -journal and -wal of the copy live
  // where nobody else may put or change a file, even when the backup's
  // folder is one that others can write.
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string private_folder = (folder == "/" ? "" : folder) + "/.cawv-backup-XXXXXX";
  if (mkdtemp(private_folder.data()) == nullptr) {
    throw RepositoryError(SystemError("cannot create", path, errno));
  }
  std::string temporary = private_folder + "/copy.db";
  SqliteHandle copy;
  try {
    // The copy holds password hashes: private to this user, whatever the umask.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw RepositoryError(SystemError("cannot create", temporary, errno));
    bool prepared = fchmod(fd, 0600) == 0;
    int error = errno;
    close(fd);
    if (!prepared) throw RepositoryError(SystemError("cannot set the mode of", temporary, error));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    copy.reset(raw);
    if (rc != SQLITE_OK) throw RepositoryError("cannot open " + temporary);
    auto fail = [&](const char* what) {
      throw RepositoryError("repository " + Quoted(impl_->name) + ": " + what + ": " +
                            LastError(copy.get()).message);
    };
    // One step copies every page within one read transaction: a snapshot,
    // which writers in WAL mode do not have to wait for.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", impl_->db.get(), "main");
    if (backup == nullptr) fail("cannot begin the backup");
    rc = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
      if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        throw RepositoryError("repository " + Quoted(impl_->name) + ": busy; try again");
      }
      fail("cannot copy");
    }
    // The copy is one self-contained file; it goes back to WAL mode like
    // any repository when it is restored and opened.
    if (Exec(copy.get(), "PRAGMA journal_mode = DELETE") != SQLITE_OK) fail("cannot finish");
    {
      Statement check(copy.get(), "PRAGMA quick_check");
      if (check.Step() != SQLITE_ROW || check.Text(0) != "ok") fail("the copy does not check");
    }
    if (sqlite3_close(copy.release()) != SQLITE_OK) {
      throw RepositoryError("cannot close " + temporary);
    }
    refuse_side_files();
    error = MoveIntoPlace(temporary, path);
    if (error == EEXIST) throw RepositoryError(path + " exists");
    if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
  } catch (...) {
    copy.reset();
    RemovePrivateFolder(private_folder, temporary);
    throw;
  }
  RemovePrivateFolder(private_folder, temporary);
}

void LocalRepository::SetCost(const PasswordCost& cost) {
  impl_->RequireWritable();
  CheckPasswordCost(cost);
  // An unknown user ID must keep costing what a known one does.
  auto started = std::chrono::steady_clock::now();
  std::string unknown_user_hash = UnguessableHash(cost);
  impl_->last_hash_seconds = SecondsSince(started);
  Impl::Transaction transaction(*impl_);
  impl_->PutSetting("password_ops", std::to_string(cost.ops));
  impl_->PutSetting("password_memory", std::to_string(cost.memory));
  impl_->PutSetting("unknown_user_hash", unknown_user_hash);
  transaction.Commit();
  impl_->cost = cost;
}

double LocalRepository::last_hash_seconds() const { return impl_->last_hash_seconds; }

void LocalRepository::RequireUser(std::string_view user_id) const {
  Statement find(impl_->db.get(), "SELECT 1 FROM users WHERE user_id = ?1");
  find.Bind(1, user_id);
  int rc = find.Step();
  if (rc == SQLITE_DONE) throw RepositoryError("no user " + Quoted(user_id));
  impl_->Expect(rc, SQLITE_ROW, "cannot read the users");
}

std::int64_t LocalRepository::RemoveClass(std::string_view class_name, bool force) {
  Impl::Transaction transaction(*impl_);
  std::int64_t class_id = impl_->ClassId(class_name);
  std::int64_t objects = impl_->Count("SELECT count(*) FROM objects WHERE class_id = ?1", class_id);
  if (objects > 0) {
    if (!force) {
      throw InUseError("class " + Quoted(class_name) + " has " + std::to_string(objects) +
                       (objects == 1 ? " object" : " objects"));
    }
    impl_->RequireCurrentLayout();
    impl_->Run((std::string(kKeepHistory) + "WHERE o.class_id = ?1 ORDER BY h.id").c_str(),
               class_id, "cannot keep the history");
    impl_->Run(
        "DELETE FROM history WHERE object_id IN (SELECT id FROM objects WHERE class_id = ?1)",
        class_id, "cannot remove the history");
    impl_->Run("DELETE FROM objects WHERE class_id = ?1", class_id, "cannot remove the objects");
  }
  impl_->Run("DELETE FROM classes WHERE id = ?1", class_id, "cannot remove the class");
  transaction.Commit();
  return objects;
}

std::int64_t LocalRepository::RemoveObject(std::string_view class_name,
                                           std::string_view object_name) {
  Impl::Transaction transaction(*impl_);
  impl_->RequireCurrentLayout();
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  impl_->Run((std::string(kKeepHistory) + "WHERE o.id = ?1 ORDER BY h.id").c_str(), id,
             "cannot keep the history");
  std::int64_t kept = sqlite3_changes(impl_->db.get());
  impl_->Run("DELETE FROM history WHERE object_id = ?1", id, "cannot remove the history");
  impl_->Run("DELETE FROM objects WHERE id = ?1", id, "cannot remove the object");
  transaction.Commit();
  return kept;
}

ObjectInfo LocalRepository::SetObject(std::string_view class_name, std::string_view object_name,
                                      std::optional<std::int32_t> severity,
                                      std::optional<std::int32_t> status_no, std::string_view by) {
  if (!severity && !status_no) throw RepositoryError("nothing to change");
  std::string now = RepositoryTimeText(UtcNow());
  Impl::Transaction transaction(*impl_);
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  {
    // As a tool's update does (schema.h).
    Statement record(impl_->db.get(), RecordHistorySql(impl_->version));
    Statement write(impl_->db.get(), kWriteObjectSql);
    for (Statement* statement : {&record, &write}) {
      statement->Bind(1, id).Bind(2, severity).Bind(3, status_no).Bind(4, by).Bind(5, now);
      impl_->Expect(statement->Run(), SQLITE_DONE, "cannot change the object");
    }
  }
  transaction.Commit();
  return GetObject(class_name, object_name);
}

std::vector<ClassCounts> LocalRepository::CountBySeverity(
    std::optional<std::string_view> class_name) const {
  std::vector<ClassCounts> classes;
  std::int64_t class_id = 0;
  if (class_name) {
    class_id = impl_->ClassId(*class_name);
    classes.push_back(ClassCounts{std::string(*class_name), {}});
  } else {
    for (std::string& name : ListClasses()) classes.push_back(ClassCounts{std::move(name), {}});
  }
  // Every object is read once; there is no index on severity, which every
  // update would have to keep.
  Statement count(impl_->db.get(),
                  class_name ? "SELECT c.name, o.severity, count(*) FROM objects o"
                               " JOIN classes c ON c.id = o.class_id WHERE o.class_id = ?1"
                               " GROUP BY o.severity ORDER BY o.severity"
                             : "SELECT c.name, o.severity, count(*) FROM objects o"
                               " JOIN classes c ON c.id = o.class_id"
                               " GROUP BY c.name, o.severity ORDER BY c.name, o.severity");
  if (class_name) count.Bind(1, class_id);
  std::size_t at = 0;
  int rc;
  while ((rc = count.Step()) == SQLITE_ROW) {
    std::string name = count.Text(0);
    while (at < classes.size() && classes[at].class_name != name) ++at;
    if (at == classes.size()) break;  // not reached: both are in name order
    classes[at].counts.push_back(
        SeverityCount{static_cast<std::int32_t>(count.Int(1)), count.Int(2)});
  }
  if (rc != SQLITE_ROW) impl_->Expect(rc, SQLITE_DONE, "cannot count the objects");
  return classes;
}

std::vector<ObjectInfo> LocalRepository::ListObjects(const ObjectFilter& filter) const {
  // Only fixed pieces of SQL are joined here; every value is bound.
  std::string sql = kObjectColumns;
  std::vector<std::string> conditions;
  int next = 1;
  std::optional<std::int64_t> class_id;
  if (filter.class_name) {
    class_id = impl_->ClassId(*filter.class_name);
    conditions.push_back("o.class_id = ?" + std::to_string(next++));
  }
  std::optional<std::int32_t> status_no;
  if (filter.status_text) {
    status_no = StatusNumber(*filter.status_text);
    conditions.push_back("o.status_no = ?" + std::to_string(next++));
  }
  if (filter.updated_since) {
    conditions.push_back("o.updated_at <> '' AND o.updated_at >= ?" + std::to_string(next++));
  }
  if (filter.name_glob) conditions.push_back("o.name GLOB ?" + std::to_string(next++));
  if (!filter.severities.empty()) {
    std::string any = "o.severity IN (";
    for (std::size_t i = 0; i < filter.severities.size(); ++i) {
      any += (i == 0 ? "?" : ", ?") + std::to_string(next++);
    }
    conditions.push_back(any + ")");
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  }
  sql += class_id ? " ORDER BY o.name" : " ORDER BY c.name, o.name";
  Statement list(impl_->db.get(), sql.c_str());
  int index = 1;
  if (class_id) list.Bind(index++, *class_id);
  if (status_no) list.Bind(index++, status_no);
  std::string updated_since = filter.updated_since ? RepositoryTimeText(*filter.updated_since) : "";
  if (filter.updated_since) list.Bind(index++, std::string_view(updated_since));
  if (filter.name_glob) list.Bind(index++, std::string_view(*filter.name_glob));
  for (std::int32_t severity : filter.severities) {
    list.Bind(index++, std::optional<std::int32_t>(severity));
  }
  std::vector<ObjectInfo> objects;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) objects.push_back(ReadObject(list));
  impl_->Expect(rc, SQLITE_DONE, "cannot list the objects");
  return objects;
}

std::vector<ChangeEntry> LocalRepository::Changes(const ChangeFilter& filter) const {
  bool current = impl_->version >= kValuesBeforeVersion;
  // The values before a change: kept with it, or else those of the change
  // before it.
  auto before = [&](const char* column, const char* kept) {
    std::string previous = std::string("(SELECT p.") + column +
                           " FROM history p WHERE p.object_id = h.object_id AND p.id < h.id"
                           " ORDER BY p.id DESC LIMIT 1)";
    return current ? std::string("coalesce(h.") + kept + ", " + previous + ")" : previous;
  };
  std::string sql = "SELECT h.updated_at, h.id, h.updated_by, c.name, o.name, 0, " +
                    before("severity", "severity_before") + ", " +
                    before("status_no", "status_before") +
                    ", h.severity, h.status_no FROM history h JOIN objects o ON o.id = h.object_id"
                    " JOIN classes c ON c.id = o.class_id WHERE h.updated_at >= ?1";
  if (filter.class_name) sql += " AND c.name = ?2";
  if (current) {
    sql +=
        " UNION ALL SELECT r.updated_at, r.id, r.updated_by, r.class_name, r.object_name, 1,"
        " r.severity_before, r.status_before, r.severity, r.status_no FROM removed_history r"
        " WHERE r.updated_at >= ?1";
    if (filter.class_name) sql += " AND r.class_name = ?2";
  }
  sql += " ORDER BY 1 DESC, 6, 2 DESC";
  if (filter.limit > 0) sql += " LIMIT ?3";
  Statement list(impl_->db.get(), sql.c_str());
  // With no time given, every change is at or after the empty text.
  std::string since = filter.since ? RepositoryTimeText(*filter.since) : "";
  list.Bind(1, std::string_view(since));
  if (filter.class_name) list.Bind(2, std::string_view(*filter.class_name));
  if (filter.limit > 0) list.Bind(3, filter.limit);
  std::unordered_map<std::int32_t, std::string> texts = impl_->StatusTextsByNumber();
  std::vector<ChangeEntry> changes;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    ChangeEntry change;
    change.at = list.Text(0);
    change.by = list.Text(2);
    change.class_name = list.Text(3);
    change.object_name = list.Text(4);
    change.removed = list.Int(5) != 0;
    change.severity_before = OptionalInt(list, 6);
    change.status_before = OptionalInt(list, 7);
    change.status_text_before = TextOf(texts, change.status_before);
    change.severity = static_cast<std::int32_t>(list.Int(8));
    change.status_no = static_cast<std::int32_t>(list.Int(9));
    change.status_text = TextOf(texts, change.status_no);
    changes.push_back(std::move(change));
  }
  impl_->Expect(rc, SQLITE_DONE, "cannot read the history");
  return changes;
}

std::int64_t LocalRepository::PruneHistoryBefore(UtcInstant before) {
  std::string limit = RepositoryTimeText(before);
  Impl::Transaction transaction(*impl_);
  impl_->RequireCurrentLayout();
  impl_->Expect(Exec(impl_->db.get(), kFillBefore), SQLITE_OK, "cannot prune the history");
  std::int64_t pruned = 0;
  for (const char* sql : {"DELETE FROM history WHERE updated_at < ?1",
                          "DELETE FROM removed_history WHERE updated_at < ?1"}) {
    Statement prune(impl_->db.get(), sql);
    prune.Bind(1, std::string_view(limit));
    impl_->Expect(prune.Run(), SQLITE_DONE, "cannot prune the history");
    pruned += sqlite3_changes(impl_->db.get());
  }
  transaction.Commit();
  return pruned;
}

std::int64_t LocalRepository::PruneHistoryKeeping(std::int64_t keep) {
  if (keep < 0) throw RepositoryError("the number of rows to keep must not be negative");
  Impl::Transaction transaction(*impl_);
  impl_->RequireCurrentLayout();
  impl_->Expect(Exec(impl_->db.get(), kFillBefore), SQLITE_OK, "cannot prune the history");
  std::int64_t pruned = 0;
  for (const char* sql :
       {"DELETE FROM history WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER"
        " (PARTITION BY object_id ORDER BY id DESC) AS n FROM history) WHERE n > ?1)",
        "DELETE FROM removed_history WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER"
        " (PARTITION BY class_name, object_name ORDER BY id DESC) AS n FROM removed_history)"
        " WHERE n > ?1)"}) {
    impl_->Run(sql, keep, "cannot prune the history");
    pruned += sqlite3_changes(impl_->db.get());
  }
  transaction.Commit();
  return pruned;
}

void LocalRepository::RemoveStatusText(std::string_view text, bool force) {
  Impl::Transaction transaction(*impl_);
  std::int32_t number = StatusNumber(text);
  Statement others(impl_->db.get(),
                   "SELECT count(*) FROM status_texts WHERE number = ?1 AND text <> ?2");
  others.Bind(1, std::int64_t{number}).Bind(2, text);
  impl_->Expect(others.Step(), SQLITE_ROW, "cannot read the status texts");
  bool only_text = others.Int(0) == 0;
  others.Reset();
  if (only_text && !force) {
    std::int64_t held = impl_->Count("SELECT count(*) FROM objects WHERE status_no = ?1", number);
    if (held > 0) {
      throw InUseError("status text " + Quoted(text) + " = " + std::to_string(number) +
                       " is held by " + std::to_string(held) +
                       (held == 1 ? " object" : " objects"));
    }
  }
  Statement remove(impl_->db.get(), "DELETE FROM status_texts WHERE text = ?1");
  remove.Bind(1, text);
  impl_->Expect(remove.Run(), SQLITE_DONE, "cannot remove the status text");
  transaction.Commit();
}

std::int32_t LocalRepository::StatusNumber(std::string_view text) const {
  Statement find(impl_->db.get(), "SELECT number FROM status_texts WHERE text = ?1");
  find.Bind(1, text);
  int rc = find.Step();
  if (rc == SQLITE_DONE) throw RepositoryError("no status text " + Quoted(text));
  impl_->Expect(rc, SQLITE_ROW, "cannot read the status texts");
  return static_cast<std::int32_t>(find.Int(0));
}

struct LocalRepository::ObjectImport::State {
  State(const Impl* repository_impl, bool create)
      : repository(repository_impl),
        create_classes(create),
        find_class(repository_impl->db.get(), "SELECT id FROM classes WHERE name = ?1"),
        add_class(repository_impl->db.get(), "INSERT INTO classes (name) VALUES (?1)"),
        add_object(repository_impl->db.get(),
                   "INSERT INTO objects (class_id, name, severity, status_no)"
                   " VALUES (?1, ?2, ?3, ?4)") {
    // A large import is bound by the (class, name) index; a page cache that
    // holds it spares re-reading its pages for every row. SQLite allocates
    // the cache as it fills, so a small import costs no more for it.
    repository->Expect(Exec(db(), "PRAGMA cache_size = -131072"), SQLITE_OK,
                       "cannot set the page cache");
    repository->Expect(Exec(db(), "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin the import");
    in_transaction = true;
  }

  ~State() {
    if (!in_transaction) return;
    ResetStatements();
    Exec(db(), "ROLLBACK");
  }

  sqlite3* db() const { return repository->db.get(); }

  void ResetStatements() {
    find_class.Reset();
    add_class.Reset();
    add_object.Reset();
  }

  // Imports tend to come grouped by class, so the last class answers most
  // rows without a look-up at all.
  std::int64_t ClassId(std::string_view class_name) {
    if (last_class_id >= 0 && class_name == last_class) return last_class_id;
    std::int64_t id;
    auto known = class_ids.find(std::string(class_name));
    if (known != class_ids.end()) {
      id = known->second;
    } else {
      id = FindOrCreateClass(class_name);
      class_ids.emplace(class_name, id);
    }
    last_class.assign(class_name);
    last_class_id = id;
    return id;
  }

  std::int64_t FindOrCreateClass(std::string_view class_name) {
    find_class.Bind(1, class_name);
    int rc = find_class.Step();
    if (rc == SQLITE_ROW) {
      std::int64_t id = find_class.Int(0);
      find_class.Reset();
      return id;
    }
    repository->Expect(rc, SQLITE_DONE, "cannot read the classes");
    find_class.Reset();
    if (!create_classes) throw RepositoryError("no class " + Quoted(class_name));
    CheckText("a class name", class_name, 1, kMaxClassName);
    add_class.Bind(1, class_name);
    rc = add_class.Run();
    repository->Expect(rc, SQLITE_DONE, "cannot add the class");
    add_class.Reset();
    ++classes_created;
    return sqlite3_last_insert_rowid(db());
  }

  const Impl* repository;
  bool create_classes;
  bool in_transaction = false;
  Statement find_class;
  Statement add_class;
  Statement add_object;
  std::unordered_map<std::string, std::int64_t> class_ids;
  std::string last_class;
  std::int64_t last_class_id = -1;
  std::int64_t objects_added = 0;
  std::int64_t classes_created = 0;
};

LocalRepository::ObjectImport LocalRepository::BeginImport(bool create_classes) {
  impl_->RequireWritable();
  return ObjectImport(std::make_unique<ObjectImport::State>(impl_.get(), create_classes));
}

std::unique_ptr<AdminStore::Import> LocalRepository::StartImport(bool create_classes) {
  return std::make_unique<ObjectImport>(BeginImport(create_classes));
}

LocalRepository::ObjectImport::ObjectImport(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
LocalRepository::ObjectImport::ObjectImport(ObjectImport&&) noexcept = default;
LocalRepository::ObjectImport::~ObjectImport() = default;

void LocalRepository::ObjectImport::Add(const ObjectRecord& object) {
  State& state = *state_;
  CheckText("an object name", object.name, 1, kMaxObjectName);
  std::int64_t class_id = state.ClassId(object.class_name);
  Statement& add = state.add_object;
  add.Bind(1, class_id).Bind(2, object.name).Bind(3, object.severity).Bind(4, object.status_no);
  int rc = add.Run();
  add.Reset();
  if (state.repository->IsConstraintFailure(rc)) {
    throw RepositoryError("object " + Quoted(object.name) + " of class " +
                          Quoted(object.class_name) + " exists");
  }
  state.repository->Expect(rc, SQLITE_DONE, "cannot add the object");
  ++state.objects_added;
}

void LocalRepository::ObjectImport::Commit() {
  State& state = *state_;
  state.ResetStatements();
  state.repository->Expect(Exec(state.db(), "COMMIT"), SQLITE_OK, "cannot commit the import");
  state.in_transaction = false;
}

std::int64_t LocalRepository::ObjectImport::objects_added() const { return state_->objects_added; }

std::int64_t LocalRepository::ObjectImport::classes_created() const {
  return state_->classes_created;
}

namespace {

// Every row that `sql` gives, as `shown` tells it; a failure to read is
// itself one.
std::vector<std::string> Rows(sqlite3* db, const char* sql,
                              const std::function<std::string(const Statement&)>& shown) {
  std::vector<std::string> rows;
  Statement query(db, sql);
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) rows.push_back(shown(query));
  if (rc != SQLITE_DONE) rows.push_back("cannot read: " + LastError(db).message);
  return rows;
}

}  // namespace

std::vector<CheckResult> LocalRepository::Check() const {
  sqlite3* db = impl_->db.get();
  std::vector<CheckResult> results;

  CheckResult integrity{"engine integrity", "ok", {}};
  integrity.findings =
      Rows(db, "PRAGMA integrity_check", [](const Statement& row) { return row.Text(0); });
  if (integrity.findings == std::vector<std::string>{"ok"}) integrity.findings.clear();
  results.push_back(std::move(integrity));

  CheckResult version{"layout version", std::to_string(impl_->version), {}};
  if (impl_->version == kSchemaVersion) {
    version.note += " (current)";
  } else {
    version.note += " (older, upgraded to " + std::to_string(kSchemaVersion) +
                    " when it is next opened by one who may change it)";
  }
  results.push_back(std::move(version));

  // Every history row's object and every object's class exist; the engine
  // enforces it, but not against a program that turned foreign keys off.
  CheckResult references{"references", "ok", {}};
  references.findings = Rows(db, "PRAGMA foreign_key_check", [](const Statement& row) {
    std::string table = row.Text(0);
    std::string parent = row.Text(2);
    return table + " row " + row.Text(1) + " refers to a missing " +
           (parent == "objects"   ? "object"
            : parent == "classes" ? "class"
                                  : parent + " row");
  });
  results.push_back(std::move(references));

  // What a sign-on reads: the hash an unknown user ID is checked against,
  // so that it costs what a known one does, and the cost itself.
  CheckResult settings{"settings", "ok", {}};
  std::optional<std::string> unknown = impl_->Setting("unknown_user_hash");
  if (!unknown) {
    settings.findings.push_back("no unknown_user_hash setting");
  } else if (unknown->rfind("$argon2id$", 0) != 0) {
    settings.findings.push_back("unknown_user_hash is not an argon2id hash");
  }
  std::optional<std::string> ops = impl_->Setting("password_ops");
  std::optional<std::string> memory = impl_->Setting("password_memory");
  if (!ops || !memory || !ParseCost(*ops, *memory)) {
    settings.findings.push_back(
        "the password cost (password_ops, password_memory) is missing or"
        " damaged");
  }
  results.push_back(std::move(settings));

  CheckResult hashes{"password hashes", "ok", {}};
  hashes.findings = Rows(
      db, "SELECT user_id FROM users WHERE substr(password_hash, 1, 10) <> '$argon2id$' ORDER BY 1",
      [](const Statement& row) {
        return "user " + Quoted(row.Text(0)) + ": the password hash is not an argon2id hash";
      });
  results.push_back(std::move(hashes));

  // The limits that every command and the library hold names to.
  CheckResult names{"names", "ok", {}};
  std::string limits =
      "SELECT 'user ID ' || quote(user_id) FROM users WHERE length(CAST(user_id AS BLOB)) NOT"
      " BETWEEN 1 AND " +
      std::to_string(kMaxUserId) +
      " OR instr(CAST(user_id AS BLOB), x'00') > 0"
      " UNION ALL SELECT 'class ' || quote(name) FROM classes WHERE length(CAST(name AS BLOB))"
      " NOT BETWEEN 1 AND " +
      std::to_string(kMaxClassName) +
      " OR instr(CAST(name AS BLOB), x'00') > 0"
      " UNION ALL SELECT 'object ' || quote(name) FROM objects WHERE length(CAST(name AS BLOB))"
      " NOT BETWEEN 1 AND " +
      std::to_string(kMaxObjectName) +
      " OR instr(CAST(name AS BLOB), x'00') > 0"
      " UNION ALL SELECT 'status text ' || quote(text) FROM status_texts"
      " WHERE length(CAST(text AS BLOB)) NOT BETWEEN 1 AND " +
      std::to_string(kMaxStatusText) + " OR instr(CAST(text AS BLOB), x'00') > 0";
  names.findings = Rows(db, limits.c_str(), [](const Statement& row) {
    return row.Text(0) + ": outside the limits of its kind";
  });
  results.push_back(std::move(names));
  return results;
}

}  // namespace cawv
