#include "local_repository.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>

#include "admin_rules.h"
#include "local_settings.h"
#include "names.h"
#include "password.h"
#include "paths.h"
#include "repository_time.h"
#include "schema.h"
#include "sqlite_session.h"
#include "trust.h"

namespace cawv {
namespace {

std::int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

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

// Throws unless the folder, and the repository file when it exists, pass
// the checks of trust.h.
TrustCheck CheckTrusted(std::string_view name, const std::string& home, const std::string& path) {
  TrustCheck check = CheckRepositoryFiles(name, home, path);
  if (check.verdict == TrustVerdict::kMissing) throw RepositoryError(NoRepository(name));
  if (check.verdict != TrustVerdict::kTrusted) throw RepositoryError(check.reason);
  return check;
}

}  // namespace

struct LocalRepository::Impl {
  PasswordCost cost;
  int version = kSchemaVersion;  // of the file's layout, once opened
  double last_hash_seconds = 0;
};

void PutSetting(const SqliteSession& session, const char* key, const std::string& value) {
  session.Execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                  {SqlText(key), value}, "cannot store the settings");
}

std::optional<std::string> Setting(const SqliteSession& session, const char* key) {
  std::optional<std::string> value;
  session.Query("SELECT value FROM settings WHERE key = ?1", {SqlText(key)},
                "cannot read the settings", [&value](const SqlRow& row) { value = row.Text(0); });
  return value;
}

std::string UnknownUserHash(const PasswordCost& cost, double* seconds) {
  auto started = std::chrono::steady_clock::now();
  std::string hash = UnguessableHash(cost);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return hash;
}

void PutCost(const SqliteSession& session, const PasswordCost& cost,
             const std::string& unknown_user_hash) {
  PutSetting(session, "password_ops", std::to_string(cost.ops));
  PutSetting(session, "password_memory", std::to_string(cost.memory));
  PutSetting(session, "unknown_user_hash", unknown_user_hash);
}

LocalRepository::LocalRepository(std::unique_ptr<SqliteSession> session, std::unique_ptr<Impl> impl)
    : SqlAdminStore(std::move(session)), impl_(std::move(impl)) {}
LocalRepository::LocalRepository(LocalRepository&&) noexcept = default;
LocalRepository& LocalRepository::operator=(LocalRepository&&) noexcept = default;
LocalRepository::~LocalRepository() = default;

const SqliteSession& LocalRepository::sqlite() const {
  return static_cast<const SqliteSession&>(session());
}

LocalRepository LocalRepository::Open(const std::string& home, std::string_view name,
                                      bool for_reading) {
  CheckRepositoryName(name);
  std::string path = RepositoryPath(home, name);
  TrustCheck trusted = CheckTrusted(name, home, path);
  auto session = std::make_unique<SqliteSession>();
  auto impl = std::make_unique<Impl>();
  session->name = std::string(name);
  session->path = path;
  // Read-only commands still work on a file this user may only read.
  session->read_only = !trusted.writable;
  session->read_only_file_system = trusted.read_only_file_system;
  FileAccess access = FileAccess::kReadWrite;
  if (for_reading) {
    session->opened_for_reading = true;
    session->read_only = true;
  }
  if (session->read_only) {
    // The engine would make a -wal and -shm of this user's own with the
    // file's mode, which the file's owner could then not write: it could
    // no longer change its own repository. With neither there, no
    // connection is open and everything is in the file, so it is read as
    // it stands, holding the lock that keeps a closing writer from copying
    // its -wal into the file meanwhile.
    if (!PathExists(path + "-wal") && !PathExists(path + "-shm")) {
      access = FileAccess::kReadOnlySnapshot;
      session->snapshot_lock.Take(path);
    } else {
      access = FileAccess::kReadOnly;
    }
  }
  EngineError error;
  int version = kSchemaVersion;
  if (OpenRepositoryFile(path, &session->db, &error, &version, access) != SQLITE_OK) {
    throw RepositoryError(RepositoryMessage(name, error.message));
  }
  // Older files lack only indexes; one that cannot be upgraded now (held
  // busy, or read-only) is still used as it is, just slower to list.
  impl->version = version;
  if (!session->read_only && UpgradeSchema(session->db.get(), version) == SQLITE_OK) {
    impl->version = kSchemaVersion;
  }
  std::optional<std::string> ops = Setting(*session, "password_ops");
  std::optional<std::string> memory = Setting(*session, "password_memory");
  if (ops || memory) {
    std::optional<PasswordCost> cost = ParseCost(ops.value_or(""), memory.value_or(""));
    if (!cost) throw RepositoryError(RepositoryMessage(name, "damaged password settings"));
    impl->cost = *cost;
  }
  return LocalRepository(std::move(session), std::move(impl));
}

int LocalRepository::schema_version() const { return impl_->version; }
void LocalRepository::set_last_hash_seconds(double seconds) { impl_->last_hash_seconds = seconds; }

void LocalRepository::RequireWritable() const { sqlite().RequireWritable(); }

SqlAdminStore::ValuesBefore LocalRepository::values_before() const {
  return impl_->version >= kValuesBeforeVersion ? ValuesBefore::kKeptOrPrevious
                                                : ValuesBefore::kPrevious;
}

// What needs the tables of the current layout, in a file that could not
// be upgraded when it was opened (another writer held it).
void LocalRepository::RequireCurrentLayout() const {
  if (impl_->version >= kSchemaVersion) return;
  throw RepositoryError(
      RepositoryMessage(sqlite().name, "the file is of version " + std::to_string(impl_->version) +
                                           " and could not be upgraded now (busy); try again"));
}

void LocalRepository::BeforePrune() const {
  RequireCurrentLayout();
  sqlite().Execute(kFillBefore, {}, "cannot prune the history");
}

void LocalRepository::WriteObject(std::int64_t id, std::string_view, std::string_view,
                                  std::optional<std::int32_t> severity,
                                  std::optional<std::int32_t> status_no, std::string_view by) {
  // As a tool's update does (schema.h).
  std::string now = RepositoryTimeText(UtcNow());
  for (const char* sql : {RecordHistorySql(impl_->version), kWriteObjectSql}) {
    sqlite().Execute(sql, {id, SqlNumber(severity), SqlNumber(status_no), SqlText(by), now},
                     "cannot change the object");
  }
}

std::vector<ObjectInfo> LocalRepository::ListObjects(
    std::optional<std::string_view> class_name) const {
  ObjectFilter filter;
  if (class_name) filter.class_name = std::string(*class_name);
  return ListObjects(filter);
}

void LocalRepository::AddUser(std::string_view user_id, std::string_view password) {
  RequireWritable();
  CheckUserId(user_id);
  CheckPassword(password);
  std::string hash = HashPassword(password, impl_->cost);
  SqlOutcome added =
      sqlite().TryExecute("INSERT INTO users (user_id, password_hash) VALUES (?1, ?2)",
                          {SqlText(user_id), hash}, "cannot add the user");
  if (added != SqlOutcome::kDone) throw RepositoryError(UserExists(user_id));
}

void LocalRepository::RemoveUser(std::string_view user_id) {
  RequireWritable();
  std::int64_t removed = sqlite().Execute("DELETE FROM users WHERE user_id = ?1",
                                          {SqlText(user_id)}, "cannot remove the user");
  if (removed == 0) throw RepositoryError(NoUser(user_id));
}

void LocalRepository::SetPassword(std::string_view user_id, std::string_view password) {
  RequireWritable();
  CheckPassword(password);
  std::string hash = HashPassword(password, impl_->cost);
  std::int64_t set = sqlite().Execute("UPDATE users SET password_hash = ?2 WHERE user_id = ?1",
                                      {SqlText(user_id), hash}, "cannot set the password");
  if (set == 0) throw RepositoryError(NoUser(user_id));
}

void LocalRepository::RequireUser(std::string_view user_id) const {
  bool found = false;
  sqlite().Query("SELECT 1 FROM users WHERE user_id = ?1", {SqlText(user_id)},
                 "cannot read the users", [&found](const SqlRow&) { found = true; });
  if (!found) throw RepositoryError(NoUser(user_id));
}

std::vector<std::string> LocalRepository::ListUsers() const {
  std::vector<std::string> users;
  sqlite().Query("SELECT user_id FROM users ORDER BY user_id", {}, "cannot list the users",
                 [&users](const SqlRow& row) { users.push_back(row.Text(0)); });
  return users;
}

void LocalRepository::SetCost(const PasswordCost& cost) {
  RequireWritable();
  CheckPasswordCost(cost);
  // An unknown user ID must keep costing what a known one does.
  std::string unknown_user_hash = UnknownUserHash(cost, &impl_->last_hash_seconds);
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  PutCost(sqlite(), cost, unknown_user_hash);
  transaction.Commit();
  impl_->cost = cost;
}

double LocalRepository::last_hash_seconds() const { return impl_->last_hash_seconds; }

RepositoryInfo LocalRepository::Info() const {
  const SqliteSession& db = sqlite();
  RepositoryInfo info;
  info.name = db.name;
  info.path = db.path;
  info.kind = "local";
  info.schema_version = impl_->version;
  info.cost = impl_->cost;
  info.read_only = db.read_only;
  info.users = db.Count("SELECT count(*) FROM users");
  info.classes = db.Count("SELECT count(*) FROM classes");
  info.objects = db.Count("SELECT count(*) FROM objects");
  info.status_texts = db.Count("SELECT count(*) FROM status_texts");
  info.history_rows = db.Count("SELECT count(*) FROM history");
  if (impl_->version >= kValuesBeforeVersion) {
    info.history_rows += db.Count("SELECT count(*) FROM removed_history");
  }
  info.size_bytes = FileSize(db.path) + FileSize(db.path + "-wal") + FileSize(db.path + "-shm");
  return info;
}

}  // namespace cawv
