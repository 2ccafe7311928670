#include "pg_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pg_state.h"
#include "sqlstate.h"

namespace cawv {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex& StatesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const PGconn*, std::unique_ptr<PgState>>& States() {
  static auto* states = new std::unordered_map<const PGconn*, std::unique_ptr<PgState>>;
  return *states;
}

// Keeps the notice instead of libpq's default, which prints it on
// standard error: a tool's output is its own.
void KeepNotice(void* arg, const PGresult* notice) {
  auto* state = static_cast<PgState*>(arg);
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  std::string text = severity != nullptr ? std::string(severity) + ": " : "";
  text += primary != nullptr ? OneLine(primary) : OneLine(PQresultErrorMessage(notice));
  state->last_notice = text;
}

// Asks the server to cancel what `conn` runs, waiting no longer than
// kCancelWaitMs: PQcancel itself would wait as long as the network does,
// so it runs on a thread of its own that is left behind when it is late.
void CancelBounded(PGconn* conn) {
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) return;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([cancel, shared] {
    char error[256];  // PQcancel's message; not used
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
    shared->done_changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->done_changed.wait_for(lock, std::chrono::milliseconds(kCancelWaitMs),
                                [&] { return shared->done; });
}

}  // namespace

// Gives the connection up after a statement's wait ran out: every later
// use answers `why` at once, and the socket is shut so that the server
// and libpq both see the end.
PgResult GiveUp(PGconn* conn, PgState* state, const char* wait) {
  CancelBounded(conn);
  state->failure = "no answer from the server within " + Seconds(state->statement_wait) + " to " +
                   wait + "; the connection was given up";
  int socket = PQsocket(conn);
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
  return PgResult::Failed(state->failure);
}

namespace {

// Sends what libpq still holds of the statement, until `deadline`; a
// result when that failed.
std::optional<PgResult> Flush(PGconn* conn, PgState* state, Clock::time_point deadline,
                              const char* wait) {
  for (;;) {
    int flushed = PQflush(conn);
    if (flushed == 0) return std::nullopt;
    if (flushed < 0) return PgResult(nullptr);
    if (!WaitForSocket(conn, POLLIN | POLLOUT, deadline)) {
      return state != nullptr ? GiveUp(conn, state, wait) : PgResult(nullptr);
    }
    if (PQconsumeInput(conn) == 0) return PgResult(nullptr);
  }
}

Clock::time_point DeadlineOf(const PgState* state) {
  return state != nullptr ? Clock::now() + state->statement_wait : Clock::time_point::max();
}

// Waits until libpq holds the next result whole, or the connection broke;
// false when `deadline` came first.
bool AwaitAnswer(PGconn* conn, Clock::time_point deadline) {
  while (PQisBusy(conn) != 0) {
    if (!WaitForSocket(conn, POLLIN, deadline)) return false;
    if (PQconsumeInput(conn) == 0) break;
  }
  return true;
}

// Waits for the answer to what was just sent and returns it as PQexec
// would: the first error, else the last result.
PgResult Finish(PGconn* conn, const char* wait) {
  PgState* state = FindConnection(conn);
  Clock::time_point deadline = DeadlineOf(state);
  if (std::optional<PgResult> failed = Flush(conn, state, deadline, wait)) {
    return std::move(*failed);
  }
  PGresult* kept = nullptr;
  for (;;) {
    if (!AwaitAnswer(conn, deadline)) {
      PQclear(kept);
      return state != nullptr ? GiveUp(conn, state, wait) : PgResult(nullptr);
    }
    PGresult* next = PQgetResult(conn);
    if (next == nullptr) break;
    ExecStatusType status = PQresultStatus(next);
    bool failed = status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(next);  // the first error is the one that tells
    } else {
      PQclear(kept);
      kept = next;
    }
    if (!failed && PQstatus(conn) == CONNECTION_BAD) break;
  }
  return PgResult(kept);
}

std::vector<const char*> Values(const std::vector<PgParam>& params, std::vector<int>* lengths) {
  std::vector<const char*> values;
  for (const PgParam& param : params) {
    values.push_back(param ? param->data() : nullptr);
    lengths->push_back(param ? static_cast<int>(param->size()) : 0);
  }
  return values;
}

// Before anything is sent: a connection the client gave up answers why.
std::optional<PgResult> Refused(PGconn* conn) {
  PgState* state = FindConnection(conn);
  if (GivenUp(state)) return PgResult::Failed(state->failure);
  return std::nullopt;
}

// The answers to a pipeline that ends in a sync, as Finish gives them: the
// first error, else the result of the last statement.
PgResult FinishPipeline(PGconn* conn, const char* wait) {
  PgState* state = FindConnection(conn);
  Clock::time_point deadline = DeadlineOf(state);
  if (std::optional<PgResult> failed = Flush(conn, state, deadline, wait)) {
    return std::move(*failed);
  }
  PGresult* kept = nullptr;
  bool ended = false;  // a statement's answers ended: a null result
  for (;;) {
    if (!AwaitAnswer(conn, deadline)) {
      PQclear(kept);
      return state != nullptr ? GiveUp(conn, state, wait) : PgResult(nullptr);
    }
    PGresult* next = PQgetResult(conn);
    if (next == nullptr) {
      // One null closes each statement's answers; two in a row, or a lost
      // connection, mean that nothing more comes.
      if (ended || PQstatus(conn) == CONNECTION_BAD) break;
      ended = true;
      continue;
    }
    ended = false;
    ExecStatusType status = PQresultStatus(next);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(next);
      break;
    }
    // A statement after a failed one is skipped; the failure tells.
    if (status == PGRES_PIPELINE_ABORTED ||
        (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR)) {
      PQclear(next);
    } else {
      PQclear(kept);
      kept = next;
    }
  }
  return PgResult(kept);
}

// The connection's state when a statement sent now begins a transaction
// whose statement timeout or read-only mode the client sets; else null.
PgState* BeginsTimedTransaction(PGconn* conn) {
  PgState* state = FindConnection(conn);
  if (state == nullptr || (state->statement_timeout.count() <= 0 && !state->read_only)) {
    return nullptr;
  }
  return PQtransactionStatus(conn) == PQTRANS_IDLE ? state : nullptr;
}

// What a transaction begun by the client is set to first, for
// set_config's pairs: the statement timeout, read-only mode.
std::vector<std::pair<std::string, std::string>> TransactionSettings(const PgState& state) {
  std::vector<std::pair<std::string, std::string>> settings;
  if (state.statement_timeout.count() > 0) {
    settings.emplace_back("statement_timeout", std::to_string(state.statement_timeout.count()));
  }
  if (state.read_only) settings.emplace_back("transaction_read_only", "on");
  return settings;
}

// Sends `sql` with its parameters behind set_config of the statement
// timeout, for the transaction, in one pipeline: one round trip, in the one
// implicit transaction that lasts until the sync. The server arms the
// timeout afresh for each statement it executes, so the statement runs
// under it; a pooler hands the server connection on after the
// transaction, with the setting gone.
PgResult ExecWithTimeout(PGconn* conn, PgState* state, const char* sql,
                         const std::vector<PgParam>& params, const char* wait) {
  std::string setting = "SELECT ";
  for (const auto& [name, value] : TransactionSettings(*state)) {
    setting += (setting.size() > 7 ? ", set_config('" : "set_config('") + name + "', '" + value +
               "', true)";
  }
  std::vector<int> lengths;
  std::vector<const char*> values = Values(params, &lengths);
  std::vector<int> formats(params.size(), 0);
  if (PQenterPipelineMode(conn) == 0) return PgResult(nullptr);
  bool sent =
      PQsendQueryParams(conn, setting.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
      PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                        lengths.data(), formats.data(), 0) != 0 &&
      PQpipelineSync(conn) != 0;
  PgResult result = sent ? FinishPipeline(conn, wait) : PgResult(nullptr);
  PQexitPipelineMode(conn);
  return result;
}

}  // namespace

PgState* TrackConnection(PGconn* conn) {
  auto state = std::make_unique<PgState>();
  PgState* kept = state.get();
  PQsetNoticeReceiver(conn, KeepNotice, kept);
  std::lock_guard<std::mutex> lock(StatesMutex());
  States()[conn] = std::move(state);
  return kept;
}

PgState* FindConnection(const PGconn* conn) {
  std::lock_guard<std::mutex> lock(StatesMutex());
  auto found = States().find(conn);
  return found != States().end() ? found->second.get() : nullptr;
}

void FinishConnection(PGconn* conn) {
  if (conn == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(StatesMutex());
    States().erase(conn);
  }
  PQfinish(conn);
}

bool WaitForSocket(PGconn* conn, short events, Clock::time_point deadline) {
  int socket = PQsocket(conn);
  if (socket < 0) return false;
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    pollfd watched = {socket, events, 0};
    int ready = poll(&watched, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string Seconds(std::chrono::milliseconds wait) {
  std::int64_t ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

std::string OneLine(const char* text) {
  std::string joined;
  std::string_view rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (!joined.empty()) joined += "; ";
    joined += line;
  }
  return joined;
}

PgResult PgResult::Failed(std::string failure) {
  PgResult result(nullptr);
  result.failure_ = std::move(failure);
  return result;
}

bool PgResult::ok() const {
  if (!result_) return false;
  ExecStatusType status = PQresultStatus(result_.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::sqlstate() const {
  const char* state = PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

std::string PgResult::message() const {
  if (!result_) return failure_;
  const char* primary = PQresultErrorField(result_.get(), PG_DIAG_MESSAGE_PRIMARY);
  if (primary != nullptr) return OneLine(primary);
  return OneLine(PQresultErrorMessage(result_.get()));
}

std::string_view PgResult::TextView(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::string PgResult::Text(int row, int column) const { return std::string(TextView(row, column)); }

namespace {

// The integer a text of the server begins with; 0 when there is none.
std::int64_t LeadingInteger(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

}  // namespace

std::int64_t PgResult::Int(int row, int column) const {
  return LeadingInteger(PQgetvalue(result_.get(), row, column));
}

std::int64_t PgResult::Changed() const { return LeadingInteger(PQcmdTuples(result_.get())); }

PgResult PgExec(PGconn* conn, const char* sql, const std::vector<PgParam>& params,
                const char* wait) {
  if (std::optional<PgResult> refused = Refused(conn)) return std::move(*refused);
  PgState* timed = BeginsTimedTransaction(conn);
  // Without parameters, the simple protocol: a script of several
  // statements, as the layout is made of, runs as one, in one transaction
  // unless it says otherwise; the timeout set first holds for the rest of
  // it, and for the transaction that a BEGIN in it opens.
  int sent = 0;
  if (params.empty()) {
    if (timed != nullptr) {
      std::string script;
      for (const auto& [name, value] : TransactionSettings(*timed)) {
        script += "SET LOCAL " + name + " = " + value + "; ";
      }
      script += sql;
      sent = PQsendQuery(conn, script.c_str());
    } else {
      sent = PQsendQuery(conn, sql);
    }
  } else if (timed != nullptr) {
    return ExecWithTimeout(conn, timed, sql, params, wait);
  } else {
    std::vector<int> lengths;
    std::vector<const char*> values = Values(params, &lengths);
    std::vector<int> formats(params.size(), 0);
    sent = PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                             lengths.data(), formats.data(), 0);
  }
  if (sent == 0) return PgResult(nullptr);
  return Finish(conn, wait);
}

PgResult PgPrepare(PGconn* conn, const char* name, const char* sql) {
  if (std::optional<PgResult> refused = Refused(conn)) return std::move(*refused);
  if (PQsendPrepare(conn, name, sql, 0, nullptr) == 0) return PgResult(nullptr);
  return Finish(conn, "a statement");
}

PgResult PgExecPrepared(PGconn* conn, const char* name, const std::vector<PgParam>& params) {
  if (std::optional<PgResult> refused = Refused(conn)) return std::move(*refused);
  std::vector<int> lengths;
  std::vector<const char*> values = Values(params, &lengths);
  std::vector<int> formats(params.size(), 0);
  if (PQsendQueryPrepared(conn, name, static_cast<int>(params.size()), values.data(),
                          lengths.data(), formats.data(), 0) == 0) {
    return PgResult(nullptr);
  }
  return Finish(conn, "a statement");
}

bool ConnectionUsable(PGconn* conn) {
  return conn != nullptr && PQstatus(conn) == CONNECTION_OK && !GivenUp(FindConnection(conn));
}

std::int32_t PackSqlState(std::string_view sqlstate) {
  if (sqlstate.size() != 5) return 0;
  std::int32_t packed = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    packed |= static_cast<std::int32_t>((sqlstate[i] - '0') & 0x3f) << (6 * i);
  }
  return packed;
}

bool IsBusySqlState(std::string_view state) {
  return state == sqlstate::kLockNotAvailable || state == sqlstate::kDeadlockDetected ||
         state == sqlstate::kSerializationFailure;
}

std::string ConnectionMessage(PGconn* conn) {
  PgState* state = FindConnection(conn);
  if (GivenUp(state)) return state->failure;
  return OneLine(PQerrorMessage(conn));
}

std::string SignOnSqlState(PGconn* conn) {
  PgState* state = FindConnection(conn);
  return state != nullptr ? state->sign_on_sqlstate : "";
}

std::string LastNotice(PGconn* conn) {
  PgState* state = FindConnection(conn);
  return state != nullptr ? state->last_notice : "";
}

}  // namespace cawv
