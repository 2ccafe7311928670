// What the client keeps beside each libpq connection it made: how long a
// statement may keep it waiting, why it was given up, the server's last
// notice. Shared by the connecting (pg_connect.cc) and the executing
// (pg_connection.cc) halves; a connection made elsewhere (a test's own) has
// none, and its statements wait as long as libpq would.
#ifndef CAWV_STORE_SERVER_PG_STATE_H_
#define CAWV_STORE_SERVER_PG_STATE_H_

#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "pg_connection.h"

namespace cawv {

struct PgState {
  // How long one statement may wait for the server, the margin included.
  std::chrono::milliseconds statement_wait{0};
  // The server's statement timeout, set within each transaction that a
  // statement on the connection begins (none: the server's own), so that a
  // pooler, which hands the connection on between transactions, keeps it.
  std::chrono::milliseconds statement_timeout{0};
  // Every transaction that a statement on the connection begins is made
  // read-only, the same way: the server refuses any change.
  bool read_only = false;
  // Set once the client gave the connection up (a wait ran out, the
  // sign-on failed): the one-line reason, which every later use answers.
  std::string failure;
  // The SQLSTATE of a sign-on the server refused, "" when none was sent.
  std::string sign_on_sqlstate;
  // The server's last notice, "SEVERITY: message", kept from the terminal.
  std::string last_notice;
};

// Registers `conn` (takes notices from then on) and returns its state,
// which lives until FinishConnection.
PgState* TrackConnection(PGconn* conn);
// The state of `conn`, or null for one the client did not make.
PgState* FindConnection(const PGconn* conn);

// Whether the client gave the connection up.
inline bool GivenUp(const PgState* state) { return state != nullptr && !state->failure.empty(); }

// Gives `conn` up after a wait for what it sent (`wait`, as the message
// names it) ran out: a cancel request, the reason kept, the socket shut.
PgResult GiveUp(PGconn* conn, PgState* state, const char* wait);

// Waits until the socket of `conn` is ready for `events` (POLLIN, POLLOUT)
// or `deadline` passes (none: steady_clock's max); false when it passed or
// the socket failed.
bool WaitForSocket(PGconn* conn, short events, std::chrono::steady_clock::time_point deadline);

// "2 s", "2.5 s": a wait as the messages name it.
std::string Seconds(std::chrono::milliseconds wait);

// libpq's message, which may span lines (a tab starting a continued line),
// as one line: the lines trimmed and joined with "; ".
std::string OneLine(const char* text);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_STATE_H_
