#include "sqlite_store.h"

#include <time.h>

#include <ctime>
#include <vector>

#include "cawvapi_codes.h"
#include "password.h"
#include "paths.h"
#include "repository_time.h"
#include "schema.h"
#include "trust.h"

namespace cawv {
namespace {

std::int32_t CodeOf(int engine_rc) {
  int primary = engine_rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? CAWV_BUSY : CAWV_E_STORAGE;
}

}  // namespace

std::int32_t SqliteStore::Open(std::string_view name, const std::string& home,
                               const std::string& path, std::unique_ptr<Store>* store) {
  // A file others may have written is no repository to sign on to; the
  // admin tool says why, the caller only learns that there is none.
  TrustCheck check = CheckRepositoryFiles(name, home, path);
  if (check.verdict != TrustVerdict::kTrusted) return CAWV_E_NO_REPOSITORY;
  // One who may only read the file (to check a sign-on) must not leave a
  // -wal and -shm of its own that the owner could not write; see
  // LocalRepository::Open.
  auto lock = std::make_unique<SharedFileLock>();
  FileAccess access = FileAccess::kReadWrite;
  if (!check.writable && !PathExists(path + "-wal") && !PathExists(path + "-shm")) {
    access = FileAccess::kReadOnlySnapshot;
    lock->Take(path);
  }
  SqliteHandle db;
  EngineError error;
  int version = 0;
  int rc = OpenRepositoryFile(path, &db, &error, &version, access);
  // A file that is there but could not be opened for want of room is a
  // store that failed, not a missing repository.
  if (rc == SQLITE_CANTOPEN && error.system_error == 0) return CAWV_E_NO_REPOSITORY;
  if (rc != SQLITE_OK) return CodeOf(rc);
  store->reset(new SqliteStore(std::move(lock), std::move(db), version, !check.writable));
  return CAWV_OK;
}

std::int32_t SqliteStore::EngineFailure() {
  EngineError engine = LastError(db_.get());
  error_.number = engine.number;
  error_.message = engine.message;
  return CodeOf(engine.number);
}

std::int32_t SqliteStore::SignOn(std::string_view user_id, std::string_view password) {
  // One query for both cases, so that a missing user takes the same path.
  Statement find(db_.get(),
                 "SELECT (SELECT password_hash FROM users WHERE user_id = ?1),"
                 " (SELECT value FROM settings WHERE key = 'unknown_user_hash'),"
                 " (SELECT value FROM settings WHERE key = 'password_ops'),"
                 " (SELECT value FROM settings WHERE key = 'password_memory')");
  find.Bind(1, user_id);
  if (find.Step() != SQLITE_ROW) return EngineFailure();
  bool known = !find.IsNull(0);
  std::string hash = find.Text(known ? 0 : 1);
  std::optional<PasswordCost> cost = ParseCost(find.Text(2), find.Text(3));
  find.Reset();  // no read transaction held while hashing
  bool matches = VerifyPassword(hash, password);
  if (!known || !matches) return CAWV_E_SIGN_ON;
  user_id_ = std::string(user_id);
  fresh_from_sign_on_ = true;
  if (cost && !read_only_) UpgradeHash(user_id, hash, password, *cost);
  return CAWV_OK;
}

void SqliteStore::UpgradeHash(std::string_view user_id, const std::string& hash,
                              std::string_view password, const PasswordCost& cost) {
  if (!HashNeedsUpgrade(hash, cost)) return;
  std::string upgraded;
  try {
    upgraded = HashPassword(password, cost);
  } catch (const RepositoryError&) {
    return;  // the old hash still serves
  }
  // Never waits for the write lock: a busy repository gets the new hash at
  // a later sign-on. The old hash in the condition keeps a password that
  // was changed meanwhile from being overwritten with this one.
  sqlite3_busy_timeout(db_.get(), 0);
  Statement set(db_.get(),
                "UPDATE users SET password_hash = ?3 WHERE user_id = ?1 AND password_hash = ?2");
  set.Bind(1, user_id).Bind(2, hash).Bind(3, upgraded);
  set.Run();
  SetBusyWait(db_.get());
}

std::int32_t SqliteStore::StatusNumber(std::string_view text, std::int32_t* number) {
  Statement find(db_.get(), "SELECT number FROM status_texts WHERE text = ?1");
  find.Bind(1, text);
  int rc = find.Step();
  if (rc == SQLITE_DONE) return CAWV_E_UNKNOWN_STATUS_TEXT;
  if (rc != SQLITE_ROW) return EngineFailure();
  *number = static_cast<std::int32_t>(find.Int(0));
  return CAWV_OK;
}

std::int32_t SqliteStore::UpdateObjects(std::string_view class_name,
                                        const ObjectSelection& selection,
                                        const ObjectChanges& changes, std::int32_t* updated) {
  // A process that comes here straight from hashing a password has used up
  // most of its time slice; were it preempted while holding the write lock,
  // every other writer would wait for it. The shortest sleep lets it begin
  // on a fresh slice, and the transaction is far shorter than one.
  // Only the first update after the sign-on comes from there.
  if (fresh_from_sign_on_) {
    struct timespec nap = {0, 1000};
    nanosleep(&nap, nullptr);
    fresh_from_sign_on_ = false;
  }
  // IMMEDIATE takes the write lock first, waiting out the busy timeout, so a
  // transaction never fails half-way for want of it.
  if (Exec(db_.get(), "BEGIN IMMEDIATE") != SQLITE_OK) return EngineFailure();
  std::int32_t count = 0;
  std::int32_t rc = Update(class_name, selection, changes, &count);
  if (rc == CAWV_OK && Exec(db_.get(), "COMMIT") != SQLITE_OK) rc = EngineFailure();
  if (rc != CAWV_OK) {
    Exec(db_.get(), "ROLLBACK");
    return rc;
  }
  *updated = count;
  return CAWV_OK;
}

std::int32_t SqliteStore::Update(std::string_view class_name, const ObjectSelection& selection,
                                 const ObjectChanges& changes, std::int32_t* updated) {
  Statement find_class(db_.get(), "SELECT id FROM classes WHERE name = ?1");
  find_class.Bind(1, class_name);
  int rc = find_class.Step();
  if (rc == SQLITE_DONE) return CAWV_E_UNKNOWN_CLASS;
  if (rc != SQLITE_ROW) return EngineFailure();
  std::int64_t class_id = find_class.Int(0);

  if (!selection.NamesAgree()) return CAWV_E_NO_MATCH;
  // One statement each for "by name" and "the whole class": a single one
  // with an "all" flag would keep the planner from the (class, name) index
  // and read the whole class while holding the write lock.
  bool by_name = !selection.names.empty();
  Statement find_objects(db_.get(), by_name
                                        ? "SELECT id FROM objects WHERE class_id = ?1 AND name = ?2"
                                        : "SELECT id FROM objects WHERE class_id = ?1 ORDER BY id");
  find_objects.Bind(1, class_id);
  if (by_name) find_objects.Bind(2, std::string_view(selection.names.front()));
  std::vector<std::int64_t> ids;
  while ((rc = find_objects.Step()) == SQLITE_ROW) ids.push_back(find_objects.Int(0));
  if (rc != SQLITE_DONE) return EngineFailure();
  if (ids.empty()) return CAWV_E_NO_MATCH;

  std::string now = RepositoryTimeText(UtcNow());
  Statement record(db_.get(), RecordHistorySql(version_));
  Statement write(db_.get(), kWriteObjectSql);
  for (std::int64_t id : ids) {
    for (Statement* statement : {&record, &write}) {
      statement->Reset();
      statement->Bind(1, id).Bind(2, changes.severity).Bind(3, changes.status_no);
      statement->Bind(4, std::string_view(user_id_)).Bind(5, std::string_view(now));
      if (statement->Run() != SQLITE_DONE) return EngineFailure();
    }
  }
  *updated = static_cast<std::int32_t>(ids.size());
  return CAWV_OK;
}

}  // namespace cawv
