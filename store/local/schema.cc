#include "schema.h"

#include <string>

namespace cawv {
namespace {

// Object and history rows refer to their class and object by rowid; names are
// TEXT with SQLite's binary collation, so they compare case-sensitively.
constexpr const char* kTables = R"sql(
CREATE TABLE settings (
  key   TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE users (
  user_id       TEXT PRIMARY KEY NOT NULL,
  password_hash TEXT NOT NULL
);
CREATE TABLE classes (
  id   INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE objects (
  id         INTEGER PRIMARY KEY,
  class_id   INTEGER NOT NULL REFERENCES classes(id),
  name       TEXT NOT NULL,
  severity   INTEGER NOT NULL DEFAULT 0,
  status_no  INTEGER NOT NULL DEFAULT 0,
  updated_by TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT '',
  UNIQUE (class_id, name)
);
CREATE TABLE status_texts (
  text   TEXT PRIMARY KEY NOT NULL,
  number INTEGER NOT NULL
);
CREATE TABLE history (
  id         INTEGER PRIMARY KEY,
  object_id  INTEGER NOT NULL REFERENCES objects(id),
  updated_at TEXT NOT NULL,
  updated_by TEXT NOT NULL,
  severity   INTEGER NOT NULL,
  status_no  INTEGER NOT NULL
);
CREATE INDEX history_of_object ON history(object_id, id);
)sql";

// Added in version 2: the status text of an object's number, for listings.
constexpr const char* kStatusByNumber =
    "CREATE INDEX status_texts_by_number ON status_texts(number, text);";

// Added in version 3: each history row's values before the change (null in
// rows written before), the newest changes found by time, and the history
// of removed objects, kept by class and object name since their rows are
// gone. A removed object's rows move there whole, so that a new object that
// happens to get the old one's rowid never inherits its history.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE history ADD COLUMN severity_before INTEGER;
ALTER TABLE history ADD COLUMN status_before INTEGER;
CREATE INDEX history_by_time ON history(updated_at, id);
CREATE TABLE removed_history (
  id              INTEGER PRIMARY KEY,
  class_name      TEXT NOT NULL,
  object_name     TEXT NOT NULL,
  updated_at      TEXT NOT NULL,
  updated_by      TEXT NOT NULL,
  severity        INTEGER NOT NULL,
  status_no       INTEGER NOT NULL,
  severity_before INTEGER,
  status_before   INTEGER
);
CREATE INDEX removed_history_of_object ON removed_history(class_name, object_name, id);
CREATE INDEX removed_history_by_time ON removed_history(updated_at, id);
)sql";

int SetVersion(sqlite3* db) {
  std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  return Exec(db, version.c_str());
}

}  // namespace

const char* RecordHistorySql(int version) {
  return version >= kValuesBeforeVersion
             ? "INSERT INTO history (object_id, updated_at, updated_by, severity, status_no,"
               " severity_before, status_before)"
               " SELECT id, ?5, ?4, coalesce(?2, severity), coalesce(?3, status_no),"
               " severity, status_no FROM objects WHERE id = ?1"
             : "INSERT INTO history (object_id, updated_at, updated_by, severity, status_no)"
               " SELECT id, ?5, ?4, coalesce(?2, severity), coalesce(?3, status_no)"
               " FROM objects WHERE id = ?1";
}

int CreateSchema(sqlite3* db) {
  int rc = Exec(db, kTables);
  if (rc == SQLITE_OK) rc = Exec(db, kStatusByNumber);
  if (rc == SQLITE_OK) rc = Exec(db, kVersion3);
  if (rc != SQLITE_OK) return rc;
  return SetVersion(db);
}

int UpgradeSchema(sqlite3* db, int from_version) {
  if (from_version >= kSchemaVersion) return SQLITE_OK;
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  if (from_version < kStatusIndexVersion) rc = Exec(db, kStatusByNumber);
  if (rc == SQLITE_OK) rc = Exec(db, kVersion3);
  if (rc == SQLITE_OK) rc = SetVersion(db);
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

int CheckSchema(sqlite3* db, EngineError* error, int* version_found) {
  Statement version(db, "PRAGMA user_version");
  int rc = version.Step();
  if (rc != SQLITE_ROW) {
    *error = LastError(db);
    return rc;
  }
  std::int64_t found = version.Int(0);
  if (found == 0) {
    Statement pages(db, "PRAGMA page_count");
    if (pages.Step() == SQLITE_ROW && pages.Int(0) == 0) {
      error->number = SQLITE_NOTADB;
      error->message = "not a repository (empty file)";
      return SQLITE_NOTADB;
    }
  }
  if (found < kOldestSchemaVersion || found > kSchemaVersion) {
    error->number = SQLITE_ERROR;
    error->message = "unsupported repository version " + std::to_string(found);
    return SQLITE_ERROR;
  }
  if (version_found != nullptr) *version_found = static_cast<int>(found);
  return SQLITE_OK;
}

}  // namespace cawv
