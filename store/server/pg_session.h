// The SqlSession of a server repository: one libpq connection, signed on
// as the admin, with the server's failures said as the admin side says
// them (by SQLSTATE, never by the text of a message).
#ifndef CAWV_STORE_SERVER_PG_SESSION_H_
#define CAWV_STORE_SERVER_PG_SESSION_H_

#include <memory>
#include <string>

#include "pg_connection.h"
#include "sql_session.h"

namespace cawv {

class PgSession : public SqlSession {
 public:
  std::string name;
  PgConnHandle conn;

  PGconn* db() const { return conn.get(); }
  [[noreturn]] void Fail(const std::string& what, const PgResult& result) const;
  // Runs `sql` as libpq takes it ($1, $2, ...), throwing on failure.
  PgResult Run(const char* sql, const std::vector<PgParam>& params, const char* what) const;

  // A listing reads one snapshot (REPEATABLE READ), however long its
  // reader takes.
  void Begin(SqlTransactionKind kind) const override;
  void Commit(SqlTransactionKind kind) const override;
  void Rollback(SqlTransactionKind kind) const noexcept override;

  // Rows held by SELECT ... FOR UPDATE; times compared as the text that
  // cawv.update_objects stamps; globs as regular expressions.
  const char* ForUpdate() const override { return " FOR UPDATE"; }
  // A refused row would abort the whole transaction.
  std::string SkipExisting(std::string_view key) const override {
    return " ON CONFLICT " + std::string(key) + " DO NOTHING";
  }
  std::string Instant(UtcInstant when, SqlParams* params) const override;
  std::optional<std::string> MatchesGlob(std::string_view column, std::string_view glob,
                                         SqlParams* params) const override;
  std::string AtOrAfter(std::string_view column, const std::optional<UtcInstant>& since,
                        SqlParams* params) const override;

  // COPY into a temporary table, and one INSERT ... SELECT (pg_copy.cc).
  std::unique_ptr<SqlBulkLoad> BulkLoad(const SqlBulkTarget& target,
                                        const char* what) const override;
  std::unique_ptr<SqlStatement> Prepare(const char* name, std::string_view sql,
                                        const char* what) const override;
  SqlOutcome TryExecute(std::string_view sql, const std::vector<SqlValue>& values,
                        const char* what) const override;
  std::int64_t Execute(std::string_view sql, const std::vector<SqlValue>& values,
                       const char* what) const override;
  // A cursor, fetched a batch at a time: any number of rows takes the
  // memory of one batch.
  void Stream(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
              const SqlRowVisitor& row) const override;
  void Query(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
             const SqlRowVisitor& row) const override;
};

// The statement as libpq takes it: ?N becomes $N.
std::string PgStatementText(std::string_view sql);
std::vector<PgParam> PgParams(const std::vector<SqlValue>& values);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_SESSION_H_
