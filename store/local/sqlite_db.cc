#include "sqlite_db.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "schema.h"

namespace cawv {
namespace {

StatementObserver statement_observer = nullptr;

// The engine's own busy wait backs off to 100 ms between tries, so a writer
// that began waiting early sleeps through the moments the lock is free while
// later arrivals, still on short sleeps, take it: in a burst of a few
// hundred writers some wait out the whole timeout. Here every waiter tries
// again after a short random pause, which keeps the chances even.
int WaitForLock(void*, int attempts) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;
  thread_local std::minstd_rand pauses(static_cast<unsigned>(
      Clock::now().time_since_epoch().count() ^ reinterpret_cast<std::uintptr_t>(&started)));
  Clock::time_point now = Clock::now();
  if (attempts == 0) started = now;
  if (now - started >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  struct timespec pause = {0, static_cast<long>(5000000 + pauses() % 20000000)};  // 5 to 25 ms
  nanosleep(&pause, nullptr);
  return 1;
}

// The characters that would end or change the path part of a file: URI.
std::string UriPath(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      escaped += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void SetBusyWait(sqlite3* db) { sqlite3_busy_handler(db, WaitForLock, nullptr); }

EngineError LastError(sqlite3* db) {
  EngineError error;
  error.number = sqlite3_errcode(db);
  error.message = sqlite3_errmsg(db);
  int primary = error.number & 0xff;
  // The engine keeps the system's error number only for these; a write
  // that found no room is SQLITE_FULL, without one.
  int system = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL || system == ENOSPC) {
    error.message = "disk full";
    error.system_error = ENOSPC;
  } else if (system == EDQUOT) {
    error.message = "disk quota exceeded";
    error.system_error = EDQUOT;
  } else if (system == EROFS) {
    error.message = "read-only file system";
    error.system_error = EROFS;
  }
  return error;
}

void SetStatementObserver(StatementObserver observer) { statement_observer = observer; }

int OpenRepositoryFile(const std::string& path, SqliteHandle* db, EngineError* error, int* version,
                       FileAccess access) {
  sqlite3* raw = nullptr;
  int rc;
  if (access == FileAccess::kReadOnlySnapshot) {
    rc = sqlite3_open_v2(("file:" + UriPath(path) + "?immutable=1").c_str(), &raw,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  } else if (access == FileAccess::kReadOnly) {
    rc = sqlite3_open_v2(("file:" + UriPath(path) + "?mode=ro").c_str(), &raw,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  } else {
    rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  }
  SqliteHandle opened(raw);
  if (rc != SQLITE_OK) {
    if (raw != nullptr) {
      *error = LastError(raw);
    } else {
      error->number = rc;
      error->message = sqlite3_errstr(rc);
    }
    return rc;
  }
  SetBusyWait(raw);
  rc = Exec(raw, "PRAGMA foreign_keys = ON");
  if (rc == SQLITE_OK)
    rc = CheckSchema(raw, error, version);
  else
    *error = LastError(raw);
  if (rc != SQLITE_OK) return rc;
  *db = std::move(opened);
  return SQLITE_OK;
}

SharedFileLock::~SharedFileLock() {
  if (fd_ >= 0) close(fd_);
}

void SharedFileLock::Take(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return;
  // The engine's unix locking: its shared range follows the pending byte
  // at 1 GiB.
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000000 + 2;
  lock.l_len = 510;
  fcntl(fd_, F_SETLK, &lock);
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

Statement::Statement(sqlite3* db, const char* sql) {
  if (statement_observer != nullptr) statement_observer(db, sql);
  rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  if (rc_ == SQLITE_OK) {
    // A null pointer would bind NULL rather than an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    rc_ = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::optional<std::int32_t> value) {
  if (rc_ == SQLITE_OK) {
    rc_ = value ? sqlite3_bind_int64(stmt_, index, *value) : sqlite3_bind_null(stmt_, index);
  }
  return *this;
}

int Statement::Step() {
  if (rc_ != SQLITE_OK) return rc_;
  return sqlite3_step(stmt_);
}

int Statement::Run() {
  int rc;
  while ((rc = Step()) == SQLITE_ROW) {
  }
  return rc;
}

void Statement::Reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string Statement::Text(int column) const { return std::string(TextView(column)); }

}  // namespace cawv
