#include "pg_connection.h"

#include <cstdlib>

namespace cawv {
namespace {

// libpq ends its messages with a newline, and the server's may span lines.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

}  // namespace

bool PgResult::ok() const {
  ExecStatusType status = PQresultStatus(result_.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::sqlstate() const {
  const char* state = PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

std::string PgResult::message() const {
  const char* primary = PQresultErrorField(result_.get(), PG_DIAG_MESSAGE_PRIMARY);
  if (primary != nullptr) return OneLine(primary);
  return OneLine(PQresultErrorMessage(result_.get()));
}

std::string PgResult::Text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t PgResult::Int(int row, int column) const {
  return std::strtoll(PQgetvalue(result_.get(), row, column), nullptr, 10);
}

std::int64_t PgResult::Changed() const {
  return std::strtoll(PQcmdTuples(result_.get()), nullptr, 10);
}

PgResult PgExec(PGconn* conn, const char* sql, const std::vector<PgParam>& params) {
  // Without parameters, the simple protocol: a script of several
  // statements, as the layout is made of, runs as one.
  if (params.empty()) return PgResult(PQexec(conn, sql));
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const PgParam& param : params) {
    values.push_back(param ? param->data() : nullptr);
    lengths.push_back(param ? static_cast<int>(param->size()) : 0);
  }
  std::vector<int> formats(params.size(), 0);
  return PgResult(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
}

std::int32_t PackSqlState(std::string_view sqlstate) {
  if (sqlstate.size() != 5) return 0;
  std::int32_t packed = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    packed |= static_cast<std::int32_t>((sqlstate[i] - '0') & 0x3f) << (6 * i);
  }
  return packed;
}

bool IsBusySqlState(std::string_view sqlstate) {
  return sqlstate == "55P03" || sqlstate == "40P01" || sqlstate == "40001";
}

std::string ConnectionMessage(PGconn* conn) { return OneLine(PQerrorMessage(conn)); }

}  // namespace cawv
