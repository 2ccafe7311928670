// The seam between the admin store written once in SQL (SqlAdminStore) and
// the engine of each kind of store: one statement at a time with bound
// values, rows read as they come, transactions, and the few pieces of SQL
// that the engines spell differently. The generic code includes no
// engine's header; each kind's session maps its engine's errors to
// RepositoryError here.
//
// Statements are written once, as PostgreSQL reads them, with these
// conventions that each session turns into its own engine's text:
//   ?1, ?2, ...    parameters, numbered from 1
//   cawv.TABLE     a table of the repository
//   COLLATE "C"    a text compared as bytes (the local store's texts are)
#ifndef CAWV_STORE_SQL_SQL_SESSION_H_
#define CAWV_STORE_SQL_SQL_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admin_types.h"

namespace cawv {

// A value bound to a parameter: SQL NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

SqlValue SqlNumber(std::optional<std::int64_t> value);
inline SqlValue SqlText(std::string_view text) { return std::string(text); }

// The values of one statement being written, each named by the "?N" that
// Add returns, so that pieces of SQL may be joined in any order.
class SqlParams {
 public:
  std::string Add(SqlValue value);
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  std::vector<SqlValue> values_;
};

// One row as it is read; valid only during the call it is handed to.
class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual bool IsNull(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  // The text of a column, valid only during the call the row is handed to.
  virtual std::string_view TextView(int column) const = 0;

  std::string Text(int column) const { return std::string(TextView(column)); }

  std::int32_t Int32(int column) const { return static_cast<std::int32_t>(Int(column)); }
  std::optional<std::int32_t> OptionalInt32(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Int32(column);
  }
};

using SqlRowVisitor = std::function<void(const SqlRow&)>;

// How a statement that may break a key ended.
enum class SqlOutcome {
  kDone,
  kDuplicate,      // a unique key (or, on a server, a role) exists already
  kMissingParent,  // a row it refers to is gone
};

// What a transaction is for, which decides how each engine begins it.
enum class SqlTransactionKind {
  kWrite,   // checks and changes that see the same repository
  kImport,  // a bulk import: the same, tuned for many rows
  kRead,    // a listing read from one snapshot, row by row
};

// A statement prepared once and run many times (an import's).
class SqlStatement {
 public:
  virtual ~SqlStatement() = default;
  // Runs it; returns how many rows it changed. A row refused by a unique
  // key changes nothing and is no failure; it leaves a transaction around
  // it usable. Throws on any other failure.
  virtual std::int64_t Run(const std::vector<SqlValue>& values, const char* what,
                           const SqlRowVisitor& row = {}) = 0;
};

// The rows of one table loaded in bulk within the current transaction (an
// import's): each engine takes them its fastest way, and finds a row whose
// key exists already (in the table, or among the rows before it) either at
// once or only at the end.
struct SqlBulkTarget {
  const char* table;                 // e.g. "cawv.objects"
  std::vector<const char*> columns;  // the values of each row, in this order
  std::vector<const char*> key;      // the unique key, e.g. {"class_id", "name"}
};

// "a, b, c": the names as a list of SQL.
std::string SqlList(const std::vector<const char*>& names);

class SqlBulkLoad {
 public:
  virtual ~SqlBulkLoad() = default;
  // Adds one row; `tag` (increasing from row to row) names it in the answers
  // below. False when the engine refused it at once for its key: nothing
  // of it is stored, the rows before it stay. Throws on any other failure.
  virtual bool Add(std::int64_t tag, const std::vector<SqlValue>& values) = 0;
  // Lets other statements of the session run until the next Add.
  virtual void Pause() = 0;
  // Of the rows added so far, the first whose key exists already, handed to
  // `refused` as a row of its tag and then its columns; its tag, or none.
  // It pauses the load.
  virtual std::optional<std::int64_t> FirstRefused(const SqlRowVisitor& refused) = 0;
  // Stores every row added, unless one is refused: then stores none of them,
  // and answers as FirstRefused.
  virtual std::optional<std::int64_t> Finish(const SqlRowVisitor& refused) = 0;
};

class SqlSession {
 public:
  virtual ~SqlSession() = default;

  // Every failure below throws RepositoryError: "repository NAME: WHAT: the
  // engine's reason".

  // Runs one statement, handing each row to `row` as it is read.
  virtual void Query(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
                     const SqlRowVisitor& row) const = 0;
  // The same for a listing of any size: within a kRead transaction, rows
  // are fetched a batch at a time, never all at once.
  virtual void Stream(std::string_view sql, const std::vector<SqlValue>& values, const char* what,
                      const SqlRowVisitor& row) const = 0;
  // Runs a statement that changes rows; returns how many.
  virtual std::int64_t Execute(std::string_view sql, const std::vector<SqlValue>& values,
                               const char* what) const = 0;
  // The same, but a broken key is an outcome, not a failure. On a server
  // it still ends a transaction around it: run it on its own.
  virtual SqlOutcome TryExecute(std::string_view sql, const std::vector<SqlValue>& values,
                                const char* what) const = 0;
  virtual std::unique_ptr<SqlStatement> Prepare(const char* name, std::string_view sql,
                                                const char* what) const = 0;

  // A bulk load into `target`, within a transaction that is begun already;
  // it must end before the transaction does.
  virtual std::unique_ptr<SqlBulkLoad> BulkLoad(const SqlBulkTarget& target,
                                                const char* what) const = 0;

  virtual void Begin(SqlTransactionKind kind) const = 0;
  virtual void Commit(SqlTransactionKind kind) const = 0;
  // Never throws: it runs while a failure unwinds.
  virtual void Rollback(SqlTransactionKind kind) const noexcept = 0;

  // The dialect. The SQL of the instant `when` as stored times compare
  // with it (its value added to `params`).
  virtual std::string Instant(UtcInstant when, SqlParams* params) const = 0;
  // The condition that `column` is at or after `since`; "" for none.
  virtual std::string AtOrAfter(std::string_view column, const std::optional<UtcInstant>& since,
                                SqlParams* params) const = 0;
  // The condition that `column` matches the glob (* ? [...], case-sensitive,
  // as SQLite's GLOB); none when the pattern matches nothing.
  virtual std::optional<std::string> MatchesGlob(std::string_view column, std::string_view glob,
                                                 SqlParams* params) const = 0;
  // What a SELECT ends with to hold its rows against other writers until
  // the transaction ends; "" where the transaction holds everything.
  virtual const char* ForUpdate() const = 0;
  // What an INSERT of a prepared statement ends with so that a row whose
  // `key` (e.g. "(class_id, name)") exists already is skipped, where the
  // engine needs telling; "" where a refused row does not end the
  // transaction anyway (and the plain INSERT is the faster).
  virtual std::string SkipExisting(std::string_view key) const = 0;

  // Conveniences over Query.
  std::optional<std::int64_t> FirstInt(std::string_view sql, const std::vector<SqlValue>& values,
                                       const char* what) const;
  std::int64_t Count(std::string_view sql, const std::vector<SqlValue>& values = {}) const;
};

// A transaction that is rolled back unless committed.
class SqlTransaction {
 public:
  SqlTransaction(const SqlSession& session, SqlTransactionKind kind);
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  ~SqlTransaction();
  void Commit();

 private:
  const SqlSession& session_;
  SqlTransactionKind kind_;
  bool done_ = false;
};

}  // namespace cawv

#endif  // CAWV_STORE_SQL_SQL_SESSION_H_
