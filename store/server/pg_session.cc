/*
 * Runs SQL for a server session: statement text with ?1-style placeholders is turned into libpq's
 * $1 form, values become text parameters, and both go through PgExec or its prepared variants.
 * Answers come back as PgResult, whose rows are handed one at a time to a visitor. A failure
 * becomes a RepositoryError through Fail, except where TryExecute reports it as an outcome or
 * cleanup drops it. Stream needs a transaction opened by Begin, since its cursor lives no longer
 * than that.
 */
#include "pg_session.h"

#include <atomic>
#include <cctype>

#include "admin_rules.h"
#include "errors.h"
#include "glob_regex.h"
#include "sqlstate.h"

namespace cawv {
namespace {

// Borrows the result, so a row and the views it gives out are valid only while that result lives;
// a visitor must copy what it keeps.
class PgRow : public SqlRow {
 public:
  PgRow(const PgResult& result, int row) : result_(result), row_(row) {}
  bool IsNull(int column) const override { return result_.IsNull(row_, column); }
  std::int64_t Int(int column) const override { return result_.Int(row_, column); }
  std::string_view TextView(int column) const override { return result_.TextView(row_, column); }

 private:
  const PgResult& result_;
  int row_;
};

void VisitRows(const PgResult& result, const SqlRowVisitor& row) {
  if (!row) return;
  for (int i = 0; i < result.rows(); ++i) row(PgRow(result, i));
}

// How many rows a listing fetches at a time.
constexpr int kFetchRows = 1000;

// The session must outlive the statement, whose destructor still uses it. The name goes unquoted
// into DEALLOCATE, which folds case, so it must be a plain lower-case identifier.
class PgStatement : public SqlStatement {
 public:
  PgStatement(const PgSession& session, std::string name)
      : session_(session), name_(std::move(name)) {}
  // A rollback keeps prepared statements: they go here, after the
  // transaction, so that the session can prepare them again.
  ~PgStatement() override { PgExec(session_.db(), ("DEALLOCATE " + name_).c_str()); }

  std::int64_t Run(const std::vector<SqlValue>& values, const char* what,
                   const SqlRowVisitor& row) override {
    PgResult result = PgExecPrepared(session_.db(), name_.c_str(), PgParams(values));
    if (!result.ok()) session_.Fail(what, result);
    VisitRows(result, row);
    // Zero here tells PgRowLoad that its insert was skipped for an existing key.
    return result.Changed();
  }

 private:
  const PgSession& session_;
  std::string name_;
};

}  // namespace

std::string PgStatementText(std::string_view sql) {
  std::string text;
  text.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    // Only a question mark directly before a digit changes: "a = ?1 AND b = ?12" becomes "a = $1
    // AND b = $12", while a lone or final one stays.
    bool parameter = sql[i] == '?' && i + 1 < sql.size() &&
                     std::isdigit(static_cast<unsigned char>(sql[i + 1])) != 0;
    text.push_back(parameter ? '$' : sql[i]);
  }
  return text;
}

// Position decides the placeholder: the first value is $1. An empty string stays a text; only a
// value that is neither number nor string becomes NULL.
std::vector<PgParam> PgParams(const std::vector<SqlValue>& values) {
  std::vector<PgParam> params;
  params.reserve(values.size());
  for (const SqlValue& value : values) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      params.emplace_back(std::to_string(*number));
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      params.emplace_back(*text);
    } else {
      params.emplace_back(std::nullopt);
    }
  }
  return params;
}

void PgSession::Fail(const std::string& what, const PgResult& result) const {
  std::string message = result.message();
  // A result without a message, such as one built from a null PGresult, leaves the reason to the
  // connection.
  if (message.empty()) message = ConnectionMessage(db());
  throw RepositoryError(RepositoryMessage(name, what + ": " + message));
}

PgResult PgSession::Run(const char* sql, const std::vector<PgParam>& params,
                        const char* what) const {
  PgResult result = PgExec(db(), sql, params);
  if (!result.ok()) Fail(what, result);
  return result;
}

void PgSession::Query(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
                      const SqlRowVisitor& row) const {
  // The temporary result lives to the end of this expression, so the rows stay valid throughout
  // the visit.
  VisitRows(Run(PgStatementText(sql).c_str(), PgParams(values), what), row);
}

void PgSession::Stream(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
                       const SqlRowVisitor& row) const {
  // Shared by all sessions and threads, so a visitor may start another Stream in the same
  // transaction without a name clash.
  static std::atomic<int> cursors{0};
  std::string cursor = "cawv_rows_" + std::to_string(cursors++);
  Run(("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + PgStatementText(sql)).c_str(),
      PgParams(values), what);
  std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM " + cursor;
  for (;;) {
    PgResult batch = Run(fetch.c_str(), {}, what);
    // With 2500 rows the fetches bring 1000, 1000, 500 and then none, which ends the loop. If a
    // fetch or the visitor throws, CLOSE is skipped and the cursor goes with the transaction.
    if (batch.rows() == 0) break;
    VisitRows(batch, row);
  }
  Run(("CLOSE " + cursor).c_str(), {}, what);
}

std::int64_t PgSession::Execute(std::string_view sql, const std::vector<SqlValue>& values,
                                const char* what) const {
  return Run(PgStatementText(sql).c_str(), PgParams(values), what).Changed();
}

SqlOutcome PgSession::TryExecute(std::string_view sql, const std::vector<SqlValue>& values,
                                 const char* what) const {
  // Inside a transaction, even the outcomes returned without a throw leave it aborted: the caller
  // must roll back, at least to a savepoint, before its next statement.
  PgResult result = PgExec(db(), PgStatementText(sql).c_str(), PgParams(values));
  // A unique key, or a role, that exists already.
  if (result.sqlstate() == sqlstate::kUniqueViolation ||
      result.sqlstate() == sqlstate::kDuplicateObject) {
    return SqlOutcome::kDuplicate;
  }
  if (result.sqlstate() == sqlstate::kForeignKeyViolation) return SqlOutcome::kMissingParent;
  if (!result.ok()) Fail(what, result);
  return SqlOutcome::kDone;
}

// The name must be free in the session, so an earlier statement of that name has to be destroyed
// first.
std::unique_ptr<SqlStatement> PgSession::Prepare(const char* statement, std::string_view sql,
                                                 const char* what) const {
  PgResult prepared = PgPrepare(db(), statement, PgStatementText(sql).c_str());
  if (!prepared.ok()) Fail(what, prepared);
  return std::make_unique<PgStatement>(*this, statement);
}

void PgSession::Begin(SqlTransactionKind kind) const {
  // A listing reads one snapshot, however long its reader takes.
  Run(kind == SqlTransactionKind::kRead ? "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"
                                        : "BEGIN",
      {}, "cannot begin");
}

void PgSession::Commit(SqlTransactionKind) const { Run("COMMIT", {}, "cannot commit"); }

// A failed ROLLBACK goes unreported, as Fail's exception could not leave a noexcept method.
void PgSession::Rollback(SqlTransactionKind) const noexcept { PgExec(db(), "ROLLBACK"); }

// The SQL of the instant in the text form that cawv.update_objects stamps.
// Of one width, with the fields largest first and the same separators in
// the same places, two such texts order as their instants in any
// collation, so the stored times are compared with it as text and their
// indexes serve.
std::string PgSession::Instant(UtcInstant when, SqlParams* params) const {
  // A count of 0 gives 1970-01-01T00:00:00Z.
  return "to_char(to_timestamp(" + params->Add(std::int64_t{when.time_since_epoch().count()}) +
         "::bigint) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

std::string PgSession::AtOrAfter(std::string_view column, const std::optional<UtcInstant>& since,
                                 SqlParams* params) const {
  // Without a lower bound there is no condition, and the caller must not join the empty text with
  // AND.
  if (!since) return "";
  return std::string(column) + " >= " + Instant(*since, params);
}

std::optional<std::string> PgSession::MatchesGlob(std::string_view column, std::string_view glob,
                                                  SqlParams* params) const {
  std::optional<std::string> regex = GlobToRegex(glob);
  if (!regex) return std::nullopt;
  // The pattern travels as a parameter, but the column is spliced in and must be SQL from the
  // code.
  return std::string(column) + " ~ " + params->Add(*regex);
}

}  // namespace cawv
