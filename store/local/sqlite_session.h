// The SqlSession of a local repository: one SQLite connection to its file,
// with the engine's failures said as the admin side says them.
#ifndef CAWV_STORE_LOCAL_SQLITE_SESSION_H_
#define CAWV_STORE_LOCAL_SQLITE_SESSION_H_

#include <memory>
#include <string>

#include "sql_session.h"
#include "sqlite_db.h"

namespace cawv {

class SqliteSession : public SqlSession {
 public:
  std::string name;
  std::string path;
  SharedFileLock snapshot_lock;  // before db, so that it outlives the connection
  SqliteHandle db;
  bool read_only = false;
  bool read_only_file_system = false;  // why read_only, when it is not permissions
  bool opened_for_reading = false;     // why read_only, when the caller asked

  // Said before a change is tried, rather than the engine's "attempt to
  // write a readonly database".
  void RequireWritable() const;
  [[noreturn]] void Fail(const std::string& what) const;
  void Expect(int rc, int wanted, const std::string& what) const {
    if (rc != wanted) Fail(what);
  }

  void Query(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
             const SqlRowVisitor& row) const override;
  // A statement is stepped row by row already.
  void Stream(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
              const SqlRowVisitor& row) const override {
    Query(sql, values, what, row);
  }
  std::int64_t Execute(std::string_view sql, const std::vector<SqlValue>& values,
                       const char* what) const override;
  SqlOutcome TryExecute(std::string_view sql, const std::vector<SqlValue>& values,
                        const char* what) const override;
  std::unique_ptr<SqlStatement> Prepare(const char* name, std::string_view sql,
                                        const char* what) const override;

  // The rows inserted one by one with a statement prepared once: a refused
  // row is known at once, and ends only its own statement.
  std::unique_ptr<SqlBulkLoad> BulkLoad(const SqlBulkTarget& target,
                                        const char* what) const override;

  void Begin(SqlTransactionKind kind) const override;
  void Commit(SqlTransactionKind kind) const override;
  void Rollback(SqlTransactionKind kind) const noexcept override;

  std::string Instant(UtcInstant when, SqlParams* params) const override;
  std::string AtOrAfter(std::string_view column, const std::optional<UtcInstant>& since,
                        SqlParams* params) const override;
  std::optional<std::string> MatchesGlob(std::string_view column, std::string_view glob,
                                         SqlParams* params) const override;
  const char* ForUpdate() const override { return ""; }
  // A refused row ends only its own statement.
  std::string SkipExisting(std::string_view) const override { return ""; }
};

// The statement in SQLite's words: without the schema name cawv (the file
// is the repository) and without COLLATE "C" (its texts compare as bytes
// already, and the indexes serve only their own collation).
std::string SqliteText(std::string_view sql);

// Binds `values` to ?1, ?2, ...
void BindAll(Statement* statement, const std::vector<SqlValue>& values);

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_SQLITE_SESSION_H_
