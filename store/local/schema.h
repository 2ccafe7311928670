// The tables of a repository file and their version.
#ifndef CAWV_STORE_LOCAL_SCHEMA_H_
#define CAWV_STORE_LOCAL_SCHEMA_H_

#include <sqlite3.h>

#include "sqlite_db.h"

namespace cawv {

// Kept in PRAGMA user_version; a file of a newer version is refused, so an
// older library never writes a layout it does not know. Older versions are
// read and written as they are, and upgraded by the admin side: version 1
// lacks an index, version 2 the values before each change and the history
// of removed objects.
constexpr int kSchemaVersion = 3;
constexpr int kOldestSchemaVersion = 1;
// The first version with the index of status texts by number.
constexpr int kStatusIndexVersion = 2;
// The first version that keeps the values before each change and the
// history of removed objects.
constexpr int kValuesBeforeVersion = 3;

// An update of one object, as a tool's and an operator's change make it:
// ?1 the object's rowid, ?2 the new severity and ?3 the new status number
// (null: unchanged), ?4 who, ?5 when. The history row is written first,
// while the object still holds the values before the change, which files
// of version 3 keep beside it.
const char* RecordHistorySql(int version);
constexpr const char* kWriteObjectSql =
    "UPDATE objects SET severity = coalesce(?2, severity),"
    " status_no = coalesce(?3, status_no), updated_by = ?4, updated_at = ?5 WHERE id = ?1";

// Creates every table of a new file and records the version; the caller
// holds the transaction.
int CreateSchema(sqlite3* db);

// SQLITE_OK when `db` holds a repository of a version this code reads
// (stored in *version); otherwise the engine's failure, or SQLITE_ERROR with a
// message of its own.
int CheckSchema(sqlite3* db, EngineError* error, int* version = nullptr);

// Brings a file of an older version up to kSchemaVersion in one transaction.
int UpgradeSchema(sqlite3* db, int from_version);

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_SCHEMA_H_
