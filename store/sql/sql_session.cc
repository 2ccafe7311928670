/*
 * Implements the engine-independent parts of a session: numbering bound values, reading single
 * integers through Query, and a scope object that pairs Begin with either Commit or Rollback.
 */
#include "sql_session.h"

namespace cawv {

SqlValue SqlNumber(std::optional<std::int64_t> value) {
  if (!value) return std::monostate{};
  return *value;
}

std::string SqlParams::Add(SqlValue value) {
  values_.push_back(std::move(value));
  // The value is already stored, so the size is its number counted from 1: the first Add returns
  // "?1".
  return "?" + std::to_string(values_.size());
}

std::string SqlList(const std::vector<const char*>& names) {
  std::string list;
  for (const char* name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

std::optional<std::int64_t> SqlSession::FirstInt(std::string_view sql,
                                                 const std::vector<SqlValue>& values,
                                                 const char* what) const {
  std::optional<std::int64_t> found;
  Query(sql, values, what, [&found](const SqlRow& row) {
    // Later rows are still visited, but only the first sets the result.
    if (!found) found = row.Int(0);
  });
  return found;
}

std::int64_t SqlSession::Count(std::string_view sql, const std::vector<SqlValue>& values) const {
  return FirstInt(sql, values, "cannot count").value_or(0);
}

SqlTransaction::SqlTransaction(const SqlSession& session, SqlTransactionKind kind)
    : session_(session), kind_(kind) {
  session_.Begin(kind_);
}

SqlTransaction::~SqlTransaction() {
  if (!done_) session_.Rollback(kind_);
}

void SqlTransaction::Commit() {
  session_.Commit(kind_);
  // Reached only if the session's Commit did not throw; otherwise the destructor still rolls back.
  done_ = true;
}

}  // namespace cawv
