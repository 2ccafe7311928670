// Signing on to the server within the descriptor's connect timeout.
#include <poll.h>

#include <thread>

#include "descriptor.h"
#include "pg_connection.h"
#include "pg_state.h"
#include "sqlstate.h"

namespace cawv {
namespace {

using Clock = std::chrono::steady_clock;

// Refusals that pass by themselves: too many connections (also the slots
// kept for superusers), and a server starting up, shutting down or in
// recovery.
bool IsTransientSqlState(const std::string& state) {
  return state == sqlstate::kTooManyConnections || state == sqlstate::kCannotConnectNow;
}

bool IsSqlStateCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// A sign-on message in libpq's verbose form ("FATAL:  53300: sorry, too
// many clients already", then "LOCATION:  ..."): its SQLSTATE, and the
// message as the default form gives it, on one line. Verbose is the only
// form in which libpq hands out the SQLSTATE of a connection it could not
// make.
std::string TakeSqlState(const char* verbose, std::string* sqlstate) {
  std::string kept;
  std::string_view rest = verbose != nullptr ? verbose : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.rfind("LOCATION:", 0) == 0) continue;
    // The severity is followed by ":  ", the SQLSTATE by ": ".
    std::size_t at = line.find(":  ");
    if (at != std::string::npos && line.size() >= at + 10 && line.compare(at + 8, 2, ": ") == 0) {
      std::string code = line.substr(at + 3, 5);
      bool all = true;
      for (char c : code) all = all && IsSqlStateCharacter(c);
      if (all) {
        if (sqlstate->empty()) *sqlstate = code;
        line.erase(at + 3, 7);
      }
    }
    kept += line + "\n";
  }
  return OneLine(kept.c_str());
}

// What ParamsFor left out and only the client side wants: TCP keepalives,
// and a bound on data the server never acknowledges. First, so that the
// connection string still overrides them.
ConnectionParams WithKeepalives(const ConnectionParams& params, std::chrono::milliseconds wait) {
  ConnectionParams all;
  all.Add("keepalives", "1");
  all.Add("keepalives_idle", "10");
  all.Add("keepalives_interval", "5");
  all.Add("keepalives_count", "3");
  all.Add("tcp_user_timeout", std::to_string(wait.count()));
  for (std::size_t i = 0; i < params.keywords.size(); ++i) {
    all.Add(params.keywords[i].c_str(), params.values[i]);
  }
  return all;
}

// One attempt, until `deadline`; the connection may have failed.
PgConnHandle Attempt(const ConnectionParams& params, std::chrono::milliseconds statement_wait,
                     Clock::time_point deadline, std::chrono::seconds timeout) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (std::size_t i = 0; i < params.keywords.size(); ++i) {
    keywords.push_back(params.keywords[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PgConnHandle conn(PQconnectStartParams(keywords.data(), values.data(), 1));
  if (!conn) return conn;
  PgState* state = TrackConnection(conn.get());
  state->statement_wait = statement_wait;
  state->statement_timeout = statement_wait - std::chrono::milliseconds(kStatementMarginMs);
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (PQstatus(conn.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitForSocket(conn.get(), events, deadline)) {
      state->failure = "no answer from the server within " +
                       Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)) +
                       " to the sign-on";
      return conn;
    }
    polling = PQconnectPoll(conn.get());
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    state->failure = TakeSqlState(PQerrorMessage(conn.get()), &state->sign_on_sqlstate);
    if (state->failure.empty()) state->failure = "the sign-on failed";
    return conn;
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  // Nothing may then block on a full socket, not even the goodbye.
  PQsetnonblocking(conn.get(), 1);
  return conn;
}

}  // namespace

PgConnHandle ConnectTo(const ServerDescriptor& descriptor, const ConnectionParams& params) {
  std::chrono::seconds timeout(descriptor.connect_timeout_s);
  std::chrono::milliseconds statement_wait(descriptor.statement_timeout_ms + kStatementMarginMs);
  ConnectionParams all = WithKeepalives(params, statement_wait);
  Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause(kFirstRetryPauseMs);
  PgConnHandle refused;  // the last attempt the server turned away
  for (;;) {
    PgConnHandle conn = Attempt(all, statement_wait, deadline, timeout);
    if (!conn || PQstatus(conn.get()) == CONNECTION_OK) return conn;
    if (!IsTransientSqlState(SignOnSqlState(conn.get()))) {
      // An attempt cut short by the deadline says less than the server's
      // reason for the one before it.
      bool cut_short = SignOnSqlState(conn.get()).empty() && Clock::now() >= deadline;
      return cut_short && refused ? std::move(refused) : std::move(conn);
    }
    // The server's reason stands if the next attempt would start too late.
    if (Clock::now() + pause >= deadline) return conn;
    refused = std::move(conn);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(kLongestRetryPauseMs));
  }
}

}  // namespace cawv
