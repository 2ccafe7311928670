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

}  // namespace

int CreateSchema(sqlite3* db) {
  int rc = Exec(db, kTables);
  if (rc != SQLITE_OK) return rc;
  std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  return Exec(db, version.c_str());
}

int CheckSchema(sqlite3* db, EngineError* error) {
  Statement version(db, "PRAGMA user_version");
  int rc = version.Step();
  if (rc != SQLITE_ROW) {
    *error = LastError(db);
    return rc;
  }
  std::int64_t found = version.Int(0);
  // SQLite gives a database whose version was never set the number 0, so an empty file is refused
  // here as version 0.
  if (found != kSchemaVersion) {
    error->number = SQLITE_ERROR;
    error->message = "unsupported repository version " + std::to_string(found);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

}  // namespace cawv
