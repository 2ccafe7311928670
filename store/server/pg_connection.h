// Thin ownership wrappers around libpq, shared by the client side (PgStore)
// and the admin side (ServerRepository) of server repositories. Every
// statement is sent with its values as parameters, never spliced into it.
#ifndef CAWV_STORE_SERVER_PG_CONNECTION_H_
#define CAWV_STORE_SERVER_PG_CONNECTION_H_

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cawv {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;

struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};

// A parameter of a statement: a text, or SQL NULL.
using PgParam = std::optional<std::string>;

// The server's answer to one statement.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}

  // Whether the statement succeeded (a command, or rows).
  bool ok() const;
  // The five characters of the SQLSTATE, or "" when the connection failed
  // before the server could answer.
  std::string sqlstate() const;
  std::string message() const;

  int rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string Text(int row, int column) const;
  std::int64_t Int(int row, int column) const;
  // The number of rows a command changed.
  std::int64_t Changed() const;

 private:
  std::unique_ptr<PGresult, PgResultCloser> result_;
};

// Runs `sql` with text parameters $1, $2, ... as one extended-protocol
// statement, or without parameters as a script of statements; `conn` must
// be connected.
PgResult PgExec(PGconn* conn, const char* sql, const std::vector<PgParam>& params = {});

// SQLSTATE packed the server's own way, six bits a character, so that it
// fits the native error number: "55P03" and the rest of the class codes
// stay apart.
std::int32_t PackSqlState(std::string_view sqlstate);

// Whether a failure means that another session held what was needed: a
// lock timeout, a deadlock or a serialization failure.
bool IsBusySqlState(std::string_view sqlstate);

// The message of a connection's last failure, on one line.
std::string ConnectionMessage(PGconn* conn);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_CONNECTION_H_
