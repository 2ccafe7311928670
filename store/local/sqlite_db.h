// Thin ownership wrappers around the SQLite C API, shared by the admin side
// (LocalRepository) and the client side (SqliteStore). They report SQLite's
// own result codes; each side turns them into its own kind of failure.
#ifndef CAWV_STORE_LOCAL_SQLITE_DB_H_
#define CAWV_STORE_LOCAL_SQLITE_DB_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace cawv {

// Makes `db` wait for a lock up to kBusyTimeoutMs (store.h), trying again after short
// random pauses.
void SetBusyWait(sqlite3* db);

// The engine's own account of a failure.
struct EngineError {
  int number = SQLITE_OK;
  std::string message = "not an error";
  // The system's error number when it, not the engine, names the cause
  // ("disk full", "read-only file system"); else 0.
  int system_error = 0;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// The last failure on `db`, named by its real cause where the engine's
// words would send a user the wrong way: "disk full" rather than "disk I/O
// error", "read-only file system" rather than "attempt to write a readonly
// database".
EngineError LastError(sqlite3* db);

enum class FileAccess {
  kReadWrite,
  kReadOnly,
  // Read-only, and the engine told that nobody changes the file meanwhile,
  // so that it neither makes nor needs a -wal and -shm.
  kReadOnlySnapshot,
};

// Opens an existing repository file (never creating it) as `access` says,
// sets the busy timeout and foreign keys, and checks the schema version,
// which it stores in *version when asked. On failure `error` says why and
// `db` is left empty.
int OpenRepositoryFile(const std::string& path, SqliteHandle* db, EngineError* error,
                       int* version = nullptr, FileAccess access = FileAccess::kReadWrite);

// A shared lock on the file as the engine's own connections take it, held
// beside a kReadOnlySnapshot connection, which takes none itself: it keeps a
// closing writer from copying its -wal into the file meanwhile. Declare it
// before the connection, so that it outlives it.
class SharedFileLock {
 public:
  SharedFileLock() = default;
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;
  ~SharedFileLock();

  // Best effort: without the lock the read is as good as the engine's own
  // immutable reading.
  void Take(const std::string& path);

 private:
  int fd_ = -1;
};

// Runs a constant statement that returns no rows (BEGIN, COMMIT, DDL).
int Exec(sqlite3* db, const char* sql);

// Called with the connection and the text of every statement prepared from
// now on, before it runs; tests use it to read each statement's query plan.
// Null (the default) turns it off.
using StatementObserver = void (*)(sqlite3* db, const char* sql);
void SetStatementObserver(StatementObserver observer);

// One prepared statement. Binds remember their first failure, which Step
// then returns, so that a caller checks one result per execution.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::optional<std::int32_t> value);  // nullopt binds NULL

  // SQLITE_ROW, SQLITE_DONE or a failure.
  int Step();
  // Steps through to the end; SQLITE_DONE or a failure.
  int Run();
  void Reset();

  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  // The same, valid until the next step.
  std::string_view TextView(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_SQLITE_DB_H_
