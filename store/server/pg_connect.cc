// Signing on to the server within the descriptor's connect timeout.
#include <libintl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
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

// The reasons libpq gives, host by host, for a server that answered but
// is not what target_session_attrs asks for: a standby where a primary is
// wanted, or the other way round. During a failover that is what a host
// says until the new primary has been promoted.
constexpr std::array<const char*, 4> kWrongRoleReasons = {
    "session is read-only",
    "session is not read-only",
    "server is in hot standby mode",
    "server is not in hot standby mode",
};
// The reasons libpq gives for a connection that the server dropped in the
// middle of the sign-on, as a primary does that stops at once.
constexpr std::array<const char*, 2> kLostReasons = {
    "server closed the connection unexpectedly",
    "SSL SYSCALL error: EOF detected",
};

bool EndsWith(std::string_view text, std::string_view end) {
  return !end.empty() && text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether a line of libpq's message of a failed sign-on ends with one of
// `reasons`. They come with no SQLSTATE, as libpq's own words, so they are
// matched as libpq writes them: at the end of the line that names the
// host, in English or in the translation libpq itself uses.
template <std::size_t N>
bool AHostSaid(const char* message, const std::array<const char*, N>& reasons) {
  if (message == nullptr) return false;
  // libpq's text domain: "libpq5-15" for libpq 15.
  std::string domain = "libpq5-" + std::to_string(PQlibVersion() / 10000);
  std::string_view rest = message;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    for (const char* reason : reasons) {
      if (EndsWith(line, reason) || EndsWith(line, dgettext(domain.c_str(), reason))) return true;
    }
  }
  return false;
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

// One attempt, until `deadline`; the connection may have failed. Of
// several hosts, one that has not answered the TCP connect within its
// share of the timeout (a machine that is gone, its packets dropped) is
// passed over for the next, as libpq itself does with connect_timeout when
// it waits by itself.
PgConnHandle Attempt(const ConnectionParams& params, std::chrono::milliseconds statement_wait,
                     Clock::time_point deadline, std::chrono::seconds timeout, std::size_t hosts) {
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
  std::chrono::milliseconds share = std::chrono::duration_cast<std::chrono::milliseconds>(timeout) /
                                    std::max<std::size_t>(hosts, 1);
  // When the host being connected to is passed over; `deadline` for one host.
  auto pass_over_at = [&] {
    return hosts > 1 ? std::min(deadline, Clock::now() + share) : deadline;
  };
  Clock::time_point pass_over = pass_over_at();
  int passed_over = 0;
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (PQstatus(conn.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitForSocket(conn.get(), events, pass_over)) {
      if (pass_over < deadline && PQstatus(conn.get()) == CONNECTION_STARTED) {
        // The connect then fails at once ("Connection reset by peer"), and
        // libpq turns to the next host.
        shutdown(PQsocket(conn.get()), SHUT_RDWR);
        ++passed_over;
        pass_over = pass_over_at();
        polling = PQconnectPoll(conn.get());
        continue;
      }
      state->failure = "no answer from the server within " +
                       Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)) +
                       " to the sign-on";
      return conn;
    }
    polling = PQconnectPoll(conn.get());
    // Past the TCP connect the host answers; should libpq turn to the next
    // one, that one's share starts from here.
    if (PQstatus(conn.get()) != CONNECTION_STARTED) pass_over = pass_over_at();
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    state->failure = TakeSqlState(PQerrorMessage(conn.get()), &state->sign_on_sqlstate);
    if (state->failure.empty()) state->failure = "the sign-on failed";
    if (passed_over > 0) {
      state->failure += " (" + std::to_string(passed_over) + " of the hosts passed over after " +
                        Seconds(share) + " without an answer to the connect)";
    }
    return conn;
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  // Nothing may then block on a full socket, not even the goodbye.
  PQsetnonblocking(conn.get(), 1);
  return conn;
}

// Whether a sign-on that no server refused with a SQLSTATE of its own may
// pass if tried again: when a host answered in the wrong role (even if the
// others refused or did not answer: one of them may be the primary that is
// gone, and the standby be promoted soon), or, with several hosts to choose
// from, when a host dropped the connection during the sign-on (libpq then
// tries no other host). A single host that refuses or drops the connection
// fails at once, as does a list of hosts of which none answered.
bool WorthAnotherAttempt(std::size_t hosts, const char* message) {
  if (AHostSaid(message, kWrongRoleReasons)) return true;
  return hosts > 1 && AHostSaid(message, kLostReasons);
}

}  // namespace

PgConnHandle ConnectTo(const ServerDescriptor& descriptor, const ConnectionParams& params) {
  std::chrono::seconds timeout(descriptor.connect_timeout_s);
  std::chrono::milliseconds statement_wait(descriptor.statement_timeout_ms + kStatementMarginMs);
  ConnectionParams all = WithKeepalives(params, statement_wait);
  Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause(kFirstRetryPauseMs);
  std::size_t hosts = RoutesOf(descriptor.conninfo).size();
  PgConnHandle refused;  // the last attempt the server turned away
  for (;;) {
    PgConnHandle conn = Attempt(all, statement_wait, deadline, timeout, hosts);
    if (!conn || PQstatus(conn.get()) == CONNECTION_OK) return conn;
    // A refusal of the server's own stands unless it passes by itself.
    std::string state = SignOnSqlState(conn.get());
    // An attempt cut short by the deadline says less than the server's
    // reason for the one before it.
    if (state.empty() && Clock::now() >= deadline) {
      return refused ? std::move(refused) : std::move(conn);
    }
    if (!(state.empty() ? WorthAnotherAttempt(hosts, PQerrorMessage(conn.get()))
                        : IsTransientSqlState(state))) {
      return conn;
    }
    // The server's reason stands if the next attempt would start too late.
    if (Clock::now() + pause >= deadline) return conn;
    refused = std::move(conn);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(kLongestRetryPauseMs));
  }
}

}  // namespace cawv
