/*
 * Runs SQL text with its values on one SQLite connection. SqliteText first adapts the text,
 * BindAll sets the values by position, rows go to the caller's visitor, and failures end as a
 * RepositoryError that names the repository. Query, Execute and TryExecute prepare a statement per
 * call, while Prepare and BulkLoad return objects that keep one prepared and refer back to the
 * session, which must outlive them. Begin, Commit and Rollback must be given the same kind, as a
 * read opens no transaction.
 */
#include "sqlite_session.h"

#include <fcntl.h>
#include <unistd.h>

#include "admin_rules.h"
#include "errors.h"
#include "paths.h"
#include "repository_time.h"
#include "trust.h"

namespace cawv {
namespace {

// The row `statement` stands on now, not a copy: a visitor must copy what it keeps, since the next
// step replaces it.
class SqliteRow : public SqlRow {
 public:
  explicit SqliteRow(const Statement& statement) : statement_(statement) {}
  bool IsNull(int column) const override { return statement_.IsNull(column); }
  std::int64_t Int(int column) const override { return statement_.Int(column); }
  std::string_view TextView(int column) const override { return statement_.TextView(column); }

 private:
  const Statement& statement_;
};

// Goes on after the inserted text, so a replacement is not searched again. `from` must not be
// empty: that is found at every position, and the loop would not end.
void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

// Steps through `statement`, handing each row to `row`; SQLITE_DONE or the
// failure.
int StepAll(Statement* statement, const SqlRowVisitor& row) {
  int rc;
  while ((rc = statement->Step()) == SQLITE_ROW) {
    // An empty visitor is allowed; the rows are then stepped over.
    if (row) row(SqliteRow(*statement));
  }
  return rc;
}

class SqliteStatement : public SqlStatement {
 public:
  SqliteStatement(const SqliteSession& session, std::string_view sql)
      : session_(session), statement_(session.db.get(), SqliteText(sql).c_str()) {}

  // Returns the number of rows changed, or 0 when a constraint refused the change, so one refused
  // row does not end a loop of many.
  std::int64_t Run(const std::vector<SqlValue>& values, const char* what,
                   const SqlRowVisitor& row) override {
    BindAll(&statement_, values);
    int rc = StepAll(&statement_, row);
    // Before the result is judged, because a statement that was stepped takes new values only
    // after a reset, also after a refusal.
    statement_.Reset();
    // The low byte is the primary code: a unique violation may come as 2067, and 2067 & 0xff is
    // 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return 0;
    session_.Expect(rc, SQLITE_DONE, what);
    return sqlite3_changes(session_.db.get());
  }

 private:
  const SqliteSession& session_;
  Statement statement_;
};

// Inserts each row as it is added, so Add itself tells of a refusal and nothing is left for
// FirstRefused or Finish to report.
class SqliteBulkLoad : public SqlBulkLoad {
 public:
  SqliteBulkLoad(const SqliteSession& session, const SqlBulkTarget& target, const char* what)
      : insert_(session, InsertText(target)), what_(what) {}

  bool Add(std::int64_t, const std::vector<SqlValue>& values) override {
    return insert_.Run(values, what_, {}) > 0;
  }
  void Pause() override {}
  std::optional<std::int64_t> FirstRefused(const SqlRowVisitor&) override { return std::nullopt; }
  std::optional<std::int64_t> Finish(const SqlRowVisitor&) override { return std::nullopt; }

 private:
  static std::string InsertText(const SqlBulkTarget& target) {
    std::string values;
    // Numbered from 1 as BindAll counts: three columns give "?1, ?2, ?3", so the values must come
    // in the order of the columns.
    for (std::size_t i = 1; i <= target.columns.size(); ++i) {
      values += (i == 1 ? "?" : ", ?") + std::to_string(i);
    }
    return "INSERT INTO " + std::string(target.table) + " (" + SqlList(target.columns) +
           ") VALUES (" + values + ")";
  }

  SqliteStatement insert_;
  const char* what_;
};

}  // namespace

// Turns "SELECT name FROM cawv.classes ORDER BY name COLLATE "C"" into "SELECT name FROM classes
// ORDER BY name". SQLite would take the prefix for an attached database, and its default collation
// already compares bytes. Quoted literals are changed too, so data belongs in the values.
std::string SqliteText(std::string_view sql) {
  std::string text(sql);
  ReplaceAll(&text, "cawv.", "");
  ReplaceAll(&text, " COLLATE \"C\"", "");
  return text;
}

void BindAll(Statement* statement, const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
      statement->Bind(index, *number);
    } else if (const auto* text = std::get_if<std::string>(&values[i])) {
      statement->Bind(index, std::string_view(*text));
    } else {
      // The typed empty optional picks the overload that binds NULL.
      statement->Bind(index, std::optional<std::int32_t>());
    }
  }
}

// The reason the caller chose comes first, then the file system, whose state the file's
// permissions would not explain.
void SqliteSession::RequireWritable() const {
  if (!read_only) return;
  if (opened_for_reading) throw RepositoryError(OpenedForReading(name));
  if (read_only_file_system) {
    throw RepositoryError(RepositoryMessage(
        name, "read-only file system: " + path + " is on a file system mounted read-only"));
  }
  throw RepositoryError(RepositoryMessage(name, "permission denied: " + DescribeFile(path, true) +
                                                    ": you may read it but not change it"));
}

// Always throws. It reads the connection's last failure, so no other statement may run on it in
// between.
void SqliteSession::Fail(const std::string& what) const {
  // The file is writable (else RequireWritable said so), so the engine
  // was kept from writing a -wal or -shm another member made: name it.
  if ((sqlite3_errcode(db.get()) & 0xff) == SQLITE_READONLY && !path.empty()) {
    for (const char* suffix : {"-wal", "-shm"}) {
      std::string side = path + suffix;
      // AT_EACCESS asks for the effective user, by whose rights files are opened.
      if (PathExists(side) && faccessat(AT_FDCWD, side.c_str(), W_OK, AT_EACCESS) != 0) {
        throw RepositoryError(
            RepositoryMessage(name, what + ": permission denied: " + DescribeFile(side, true)));
      }
    }
  }
  throw RepositoryError(RepositoryMessage(name, what + ": " + LastError(db.get()).message));
}

// Rows reach the visitor as they are read, so it may have seen some before a failure throws.
void SqliteSession::Query(std::string_view sql, const std::vector<SqlValue>& values,
                          const char* what, const SqlRowVisitor& row) const {
  Statement statement(db.get(), SqliteText(sql).c_str());
  BindAll(&statement, values);
  Expect(StepAll(&statement, row), SQLITE_DONE, what);
}

std::int64_t SqliteSession::Execute(std::string_view sql, const std::vector<SqlValue>& values,
                                    const char* what) const {
  Statement statement(db.get(), SqliteText(sql).c_str());
  BindAll(&statement, values);
  Expect(statement.Run(), SQLITE_DONE, what);
  // Counts the rows an UPDATE matched, even if their values stayed the same. A SELECT would leave
  // the count of an earlier change.
  return sqlite3_changes(db.get());
}

// Unlike Execute, reports a constraint violation as an outcome. By default SQLite then undoes only
// this statement, so an open transaction can go on.
SqlOutcome SqliteSession::TryExecute(std::string_view sql, const std::vector<SqlValue>& values,
                                     const char* what) const {
  Statement statement(db.get(), SqliteText(sql).c_str());
  BindAll(&statement, values);
  int rc = statement.Run();
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return SqlOutcome::kDuplicate;
  Expect(rc, SQLITE_DONE, what);
  return SqlOutcome::kDone;
}

// A failure to prepare is kept in the statement and shows at its first Run.
std::unique_ptr<SqlStatement> SqliteSession::Prepare(const char*, std::string_view sql,
                                                     const char*) const {
  return std::make_unique<SqliteStatement>(*this, sql);
}

std::unique_ptr<SqlBulkLoad> SqliteSession::BulkLoad(const SqlBulkTarget& target,
                                                     const char* what) const {
  return std::make_unique<SqliteBulkLoad>(*this, target, what);
}

void SqliteSession::Begin(SqlTransactionKind kind) const {
  switch (kind) {
    case SqlTransactionKind::kRead:
      return;  // one statement reads one snapshot
    case SqlTransactionKind::kWrite:
      // The write lock from the start, so that the checks and the changes
      // see the same repository.
      RequireWritable();
      Expect(Exec(db.get(), "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin");
      return;
    // A negative size is in KiB: 131072 KiB are 128 MiB. It stays set on this connection after the
    // import.
    case SqlTransactionKind::kImport:
      // A large import is bound by the (class, name) index; a page cache
      // that holds it spares re-reading its pages for every row. SQLite
      // allocates the cache as it fills, so a small import costs no more.
      Expect(Exec(db.get(), "PRAGMA cache_size = -131072"), SQLITE_OK, "cannot set the page cache");
      Expect(Exec(db.get(), "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin the import");
      return;
  }
}

// A COMMIT that fails, as when busy, can leave the transaction open, so Rollback is still needed
// then.
void SqliteSession::Commit(SqlTransactionKind kind) const {
  if (kind == SqlTransactionKind::kRead) return;
  Expect(Exec(db.get(), "COMMIT"), SQLITE_OK,
         kind == SqlTransactionKind::kImport ? "cannot commit the import" : "cannot commit");
}

// The result is ignored: after some failures, such as a full disk, the engine may have rolled back
// by itself, and ROLLBACK then merely finds no transaction.
void SqliteSession::Rollback(SqlTransactionKind kind) const noexcept {
  if (kind != SqlTransactionKind::kRead) Exec(db.get(), "ROLLBACK");
}

std::string SqliteSession::Instant(UtcInstant when, SqlParams* params) const {
  return params->Add(RepositoryTimeText(when));
}

// The bound is inclusive: a change stamped in the very second of `since` matches. Without `since`,
// rows whose time is still the empty default match too.
std::string SqliteSession::AtOrAfter(std::string_view column,
                                     const std::optional<UtcInstant>& since,
                                     SqlParams* params) const {
  // With no time given, every change is at or after the empty text.
  return std::string(column) + " >= " + params->Add(since ? RepositoryTimeText(*since) : "");
}

// Always gives a condition, as the engine matches globs itself; GLOB is case-sensitive, unlike
// LIKE.
std::optional<std::string> SqliteSession::MatchesGlob(std::string_view column,
                                                      std::string_view glob,
                                                      SqlParams* params) const {
  return std::string(column) + " GLOB " + params->Add(SqlText(glob));
}

}  // namespace cawv
