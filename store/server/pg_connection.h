// Thin ownership wrappers around libpq, shared by the client side (PgStore)
// and the admin side (ServerRepository) of server repositories. Every
// statement is sent with its values as parameters, never spliced into it.
//
// No wait on the server is left to the network: a connection made by
// ConnectTo signs on within the descriptor's connect timeout, and each of
// its statements waits at most the statement timeout plus
// kStatementMarginMs; then the client gives the connection up (after a
// cancel request of its own bounded wait) and every later statement on it
// fails at once with the reason. The server's notices never reach the
// terminal: the last one is kept for the messages.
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

struct ConnectionParams;
struct ServerDescriptor;

// How much longer than the server's own statement timeout the client waits
// for an answer: the server's cancel normally comes first.
constexpr int kStatementMarginMs = 2000;
// How long the client waits for a cancel request to be taken when it gives
// a statement up.
constexpr int kCancelWaitMs = 1000;
// The pauses between sign-on attempts while the server turns connections
// away for a while (full, starting up, shutting down, in recovery).
constexpr int kFirstRetryPauseMs = 50;
constexpr int kLongestRetryPauseMs = 500;

// Forgets what the client kept for the connection, and closes it.
void FinishConnection(PGconn* conn);

struct PgConnCloser {
  void operator()(PGconn* conn) const { FinishConnection(conn); }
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
  // A statement that got no answer: `failure` says why.
  static PgResult Failed(std::string failure);

  // Whether the statement succeeded (a command, or rows).
  bool ok() const;
  // The five characters of the SQLSTATE, or "" when the connection failed
  // before the server could answer.
  std::string sqlstate() const;
  std::string message() const;

  int rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string Text(int row, int column) const;
  // The same, valid as long as the result.
  std::string_view TextView(int row, int column) const;
  std::int64_t Int(int row, int column) const;
  // The number of rows a command changed.
  std::int64_t Changed() const;

 private:
  std::unique_ptr<PGresult, PgResultCloser> result_;
  std::string failure_;
};

// Connects and signs on with `params` within the descriptor's connect
// timeout, with TCP keepalives; while the server turns connections away
// for a while (SQLSTATE 53300, 57P03), or a host answers only in the wrong
// role for target_session_attrs (a standby where a primary is wanted, as
// during a failover), it tries again after a pause, until the timeout.
// Of several hosts, one that does not answer the TCP connect within its
// share of the timeout is passed over for the next. The result may have
// failed (PQstatus; ConnectionMessage and
// SignOnSqlState say why), never null unless out of memory.
PgConnHandle ConnectTo(const ServerDescriptor& descriptor, const ConnectionParams& params);

// Runs `sql` with text parameters $1, $2, ... as one extended-protocol
// statement, or without parameters as a script of statements; `conn` must
// be connected. `wait` names the statement in the message of a wait that
// ran out ("no answer from the server within 32 s to the update"). A
// statement that begins a transaction on a connection made by ConnectTo
// sets the descriptor's statement timeout for that transaction, in the
// same round trip (SET LOCAL before a script, set_config in a pipeline
// before a statement with parameters): nothing stays in the session, which
// a pooler in transaction mode may hand to another client afterwards.
PgResult PgExec(PGconn* conn, const char* sql, const std::vector<PgParam>& params = {},
                const char* wait = "a statement");
// Prepares `sql` as the statement `name`, and runs a prepared one, with
// the same bounded waits.
PgResult PgPrepare(PGconn* conn, const char* name, const char* sql);
PgResult PgExecPrepared(PGconn* conn, const char* name, const std::vector<PgParam>& params);

// Whether `conn` is connected and not given up by the client.
bool ConnectionUsable(PGconn* conn);

// SQLSTATE packed the server's own way, six bits a character, so that it
// fits the native error number: "55P03" and the rest of the class codes
// stay apart.
std::int32_t PackSqlState(std::string_view sqlstate);

// Whether a failure means that another session held what was needed: a
// lock timeout, a deadlock or a serialization failure.
bool IsBusySqlState(std::string_view sqlstate);

// The message of a connection's last failure, on one line: why the client
// gave it up, else libpq's.
std::string ConnectionMessage(PGconn* conn);

// The SQLSTATE with which the server refused the sign-on of `conn`, or ""
// (it did not get so far, or the client gave up first).
std::string SignOnSqlState(PGconn* conn);

// The server's last notice on `conn` ("WARNING: ..."), or "".
std::string LastNotice(PGconn* conn);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_CONNECTION_H_
