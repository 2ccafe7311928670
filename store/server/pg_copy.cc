// The bulk load of a server repository: the rows go with COPY into a
// temporary table of the transaction, a buffer at a time as they come, and
// reach the target in one INSERT ... SELECT at the end. A row whose key
// exists already is found there, set-based, by the tag it came with.
#include <poll.h>

#include <chrono>
#include <cstring>

#include "pg_session.h"
#include "pg_state.h"

namespace cawv {
namespace {

using Clock = std::chrono::steady_clock;

// How much COPY text is gathered before it is sent: large enough that the
// calls into libpq cost nothing beside the rows, small enough that memory
// stays that of one buffer at any size of load.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// The temporary table of the rows, dropped with the transaction.
constexpr const char* kLoadTable = "cawv_load";

// Whether the server takes `text` as UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF and no zero byte, as its own check.
bool IsServerUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    unsigned char lead = bytes[i];
    if (lead != 0 && lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A value in COPY's text format: a backslash, a tab, a line end or a
// carriage return escaped, every other byte as it is.
void AppendCopyValue(std::string* out, const SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out->append(std::to_string(*number));
    return;
  }
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    out->append("\\N");
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char* escape = nullptr;
    switch ((*text)[i]) {
      case '\\':
        escape = "\\\\";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      default:
        continue;
    }
    out->append(*text, start, i - start);
    out->append(escape);
    start = i + 1;
  }
  out->append(*text, start, std::string::npos);
}

class PgCopyLoad : public SqlBulkLoad {
 public:
  PgCopyLoad(const PgSession& session, const SqlBulkTarget& target, const char* what)
      : session_(session), target_(target), what_(what), state_(FindConnection(session.db())) {
    std::string columns = SqlList(target.columns);
    session_.Run(("CREATE TEMPORARY TABLE " + std::string(kLoadTable) +
                  " ON COMMIT DROP AS SELECT 0::bigint AS tag, " + columns + " FROM " +
                  target.table + " WITH NO DATA")
                     .c_str(),
                 {}, what_);
    copy_ = "COPY " + std::string(kLoadTable) + " (tag, " + columns + ") FROM STDIN";
    check_utf8_ = std::strcmp(pg_encoding_to_char(PQclientEncoding(session.db())), "UTF8") == 0;
    buffer_.reserve(kCopyBuffer + 4096);
  }

  // An abandoned load ends its COPY, so that the transaction can roll back.
  ~PgCopyLoad() override {
    if (copying_) Abandon();
  }

  bool Add(std::int64_t tag, const std::vector<SqlValue>& values) override {
    if (check_utf8_) CheckTexts(values);
    if (!copying_) StartCopy();
    buffer_.append(std::to_string(tag));
    for (const SqlValue& value : values) {
      buffer_.push_back('\t');
      AppendCopyValue(&buffer_, value);
    }
    buffer_.push_back('\n');
    ++rows_;
    if (buffer_.size() >= kCopyBuffer) Send();
    return true;
  }

  void Pause() override {
    if (copying_) EndCopy();
  }

  std::optional<std::int64_t> FirstRefused(const SqlRowVisitor& refused) override {
    Pause();
    if (rows_ == 0) return std::nullopt;
    std::string columns = SqlList(target_.columns);
    std::string keys = SqlList(target_.key);
    std::string existing;
    for (const char* key : target_.key) {
      existing += existing.empty() ? "" : " AND ";
      existing += std::string("t.") + key + " = l." + key;
    }
    std::string sql = "SELECT tag, " + columns +
                      " FROM (SELECT *, row_number() OVER (PARTITION BY " + keys +
                      " ORDER BY tag) AS nth FROM " + kLoadTable +
                      ") AS l WHERE nth > 1 OR EXISTS (SELECT 1 FROM " + target_.table +
                      " AS t WHERE " + existing + ") ORDER BY tag LIMIT 1";
    std::optional<std::int64_t> tag;
    session_.Query(sql, {}, what_, [&](const SqlRow& row) {
      tag = row.Int(0);
      if (refused) refused(row);
    });
    return tag;
  }

  std::optional<std::int64_t> Finish(const SqlRowVisitor& refused) override {
    Pause();
    if (rows_ == 0) return std::nullopt;
    // A refused row makes the insert store fewer rows than were loaded;
    // the savepoint takes them back, so that the first such row can be
    // found among the rows and the table as they were.
    session_.Run("SAVEPOINT cawv_load", {}, what_);
    std::string columns = SqlList(target_.columns);
    std::int64_t stored = session_
                              .Run(("INSERT INTO " + std::string(target_.table) + " (" + columns +
                                    ") SELECT " + columns + " FROM " + kLoadTable +
                                    " ON CONFLICT (" + SqlList(target_.key) + ") DO NOTHING")
                                       .c_str(),
                                   {}, what_)
                              .Changed();
    if (stored == rows_) return std::nullopt;
    session_.Run("ROLLBACK TO SAVEPOINT cawv_load", {}, what_);
    return FirstRefused(refused);
  }

 private:
  PGconn* db() const { return session_.db(); }

  Clock::time_point Deadline() const {
    return state_ != nullptr ? Clock::now() + state_->statement_wait : Clock::time_point::max();
  }

  // Waits for the socket as every statement does: a wait that runs out
  // gives the connection up.
  bool Wait(short events, Clock::time_point deadline) const {
    if (WaitForSocket(db(), events, deadline)) return true;
    if (state_ != nullptr && !GivenUp(state_) && Clock::now() >= deadline) {
      GiveUp(db(), state_, "the import");
    }
    return false;
  }

  // Sends what libpq holds for the server; false when the connection failed.
  bool Flush(Clock::time_point deadline) const {
    for (;;) {
      int flushed = PQflush(db());
      if (flushed == 0) return true;
      if (flushed < 0 || !Wait(POLLIN | POLLOUT, deadline) || PQconsumeInput(db()) == 0) {
        return false;
      }
    }
  }

  // The next answer to what was sent, or null when there is none more.
  PGresult* NextResult(Clock::time_point deadline) const {
    if (GivenUp(state_)) return nullptr;
    while (PQisBusy(db()) != 0) {
      if (!Wait(POLLIN, deadline)) return nullptr;
      if (PQconsumeInput(db()) == 0) break;
    }
    return PQgetResult(db());
  }

  // Reads the answers up to the end of the statement, keeping the first.
  PgResult TakeResults(Clock::time_point deadline) const {
    PgResult first(NextResult(deadline));
    for (int more = 0; more < 16; ++more) {
      PGresult* next = NextResult(deadline);
      if (next == nullptr) break;
      bool copy_in = PQresultStatus(next) == PGRES_COPY_IN;
      PQclear(next);
      if (copy_in || PQstatus(db()) == CONNECTION_BAD) break;
    }
    return first;
  }

  [[noreturn]] void FailCopy(Clock::time_point deadline) {
    copying_ = false;
    buffer_.clear();
    PgResult failed = TakeResults(deadline);
    session_.Fail(what_, failed.ok() ? PgResult(nullptr) : std::move(failed));
  }

  void StartCopy() {
    if (GivenUp(state_)) session_.Fail(what_, PgResult::Failed(state_->failure));
    Clock::time_point deadline = Deadline();
    if (PQsendQuery(db(), copy_.c_str()) == 0 || !Flush(deadline)) {
      session_.Fail(what_, PgResult(nullptr));
    }
    PGresult* started = NextResult(deadline);
    if (started != nullptr && PQresultStatus(started) == PGRES_COPY_IN) {
      PQclear(started);
      copying_ = true;
      return;
    }
    PgResult refused(started);
    TakeResults(deadline);
    session_.Fail(what_, refused);
  }

  void Send() {
    Clock::time_point deadline = Deadline();
    for (;;) {
      int put = PQputCopyData(db(), buffer_.data(), static_cast<int>(buffer_.size()));
      if (put == 1) break;
      if (put < 0 || !Wait(POLLIN | POLLOUT, deadline) || PQconsumeInput(db()) == 0) {
        FailCopy(deadline);
      }
    }
    buffer_.clear();
    // Sent before more is gathered, so that libpq holds no more than one
    // buffer either.
    if (!Flush(deadline)) FailCopy(deadline);
  }

  void EndCopy() {
    if (!buffer_.empty()) Send();
    copying_ = false;
    Clock::time_point deadline = Deadline();
    for (;;) {
      int ended = PQputCopyEnd(db(), nullptr);
      if (ended == 1) break;
      if (ended < 0 || !Wait(POLLIN | POLLOUT, deadline) || PQconsumeInput(db()) == 0) {
        FailCopy(deadline);
      }
    }
    if (!Flush(deadline)) FailCopy(deadline);
    PgResult ended = TakeResults(deadline);
    if (!ended.ok()) session_.Fail(what_, ended);
  }

  // Ends the COPY with an error of the client's, which the server answers
  // by dropping what it took; nothing thrown, the waits bounded as ever.
  void Abandon() noexcept {
    copying_ = false;
    Clock::time_point deadline = Deadline();
    if (PQputCopyEnd(db(), "the import was abandoned") != 1 || !Flush(deadline)) return;
    TakeResults(deadline);
  }

  // A text the server would refuse goes to the server on its own, so that
  // the failure is the server's own and falls on the row it came with.
  void CheckTexts(const std::vector<SqlValue>& values) {
    for (const SqlValue& value : values) {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr || IsServerUtf8(*text)) continue;
      Pause();
      session_.Run("SAVEPOINT cawv_text", {}, what_);
      PgResult probe = PgExec(db(), "SELECT $1::text", {*text});
      session_.Run(probe.ok() ? "RELEASE SAVEPOINT cawv_text" : "ROLLBACK TO SAVEPOINT cawv_text",
                   {}, what_);
      if (!probe.ok()) session_.Fail(what_, probe);
    }
  }

  const PgSession& session_;
  SqlBulkTarget target_;
  const char* what_;
  PgState* state_;  // null for a connection the client did not make
  std::string copy_;
  bool check_utf8_ = false;
  bool copying_ = false;
  std::string buffer_;  // COPY text not sent yet
  std::int64_t rows_ = 0;
};

// In a client encoding other than UTF-8 whose bytes COPY's text format
// would read otherwise, one INSERT a row, a refused row known at once.
class PgRowLoad : public SqlBulkLoad {
 public:
  PgRowLoad(const PgSession& session, const SqlBulkTarget& target, const char* what) : what_(what) {
    std::string values;
    for (std::size_t i = 1; i <= target.columns.size(); ++i) {
      values += (i == 1 ? "?" : ", ?") + std::to_string(i);
    }
    insert_ = session.Prepare("cawv_load_row",
                              "INSERT INTO " + std::string(target.table) + " (" +
                                  SqlList(target.columns) + ") VALUES (" + values + ")" +
                                  session.SkipExisting("(" + SqlList(target.key) + ")"),
                              what);
  }

  bool Add(std::int64_t, const std::vector<SqlValue>& values) override {
    return insert_->Run(values, what_, {}) > 0;
  }
  void Pause() override {}
  std::optional<std::int64_t> FirstRefused(const SqlRowVisitor&) override { return std::nullopt; }
  std::optional<std::int64_t> Finish(const SqlRowVisitor&) override { return std::nullopt; }

 private:
  const char* what_;
  std::unique_ptr<SqlStatement> insert_;
};

}  // namespace

std::unique_ptr<SqlBulkLoad> PgSession::BulkLoad(const SqlBulkTarget& target,
                                                 const char* what) const {
  std::string encoding = pg_encoding_to_char(PQclientEncoding(db()));
  if (encoding == "UTF8" || encoding == "SQL_ASCII") {
    return std::make_unique<PgCopyLoad>(*this, target, what);
  }
  return std::make_unique<PgRowLoad>(*this, target, what);
}

}  // namespace cawv
