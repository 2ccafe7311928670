// The tables of a repository file and their version.
#ifndef CAWV_REPOSITORY_SCHEMA_H_
#define CAWV_REPOSITORY_SCHEMA_H_

#include <sqlite3.h>

#include "sqlite_db.h"

namespace cawv {

// Kept in PRAGMA user_version; a file of another version is refused, so an
// older library never writes a layout it does not know.
constexpr int kSchemaVersion = 1;

// Creates every table of a new file and records the version; the caller
// holds the transaction.
int CreateSchema(sqlite3* db);

// SQLITE_OK when `db` holds a repository of kSchemaVersion; otherwise the
// engine's failure, or SQLITE_ERROR with a message of its own.
int CheckSchema(sqlite3* db, EngineError* error);

}  // namespace cawv

#endif  // CAWV_REPOSITORY_SCHEMA_H_
