#include "pg_store.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "cawvapi_codes.h"
#include "server_schema.h"
#include "sqlstate.h"

namespace cawv {
namespace {

PgParam Number(std::optional<std::int32_t> value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

}  // namespace

bool PgStore::Connected() const { return ConnectionUsable(conn_.get()); }

std::int32_t PgStore::ConnectionFailure(std::int32_t number, const std::string& why) {
  error_.number = number;
  error_.message = !why.empty() ? why : conn_ ? ConnectionMessage(conn_.get()) : "not connected";
  if (error_.message.empty()) error_.message = "the connection to the server was lost";
  // What the server said last before it went, e.g. that it shuts down.
  std::string notice = conn_ ? LastNotice(conn_.get()) : "";
  if (!notice.empty() && error_.message.find(notice) == std::string::npos) {
    error_.message += " (the server's last notice: " + notice + ")";
  }
  return CAWV_E_STORAGE;
}

std::int32_t PgStore::ServerFailure(const PgResult& result) {
  std::string state = result.sqlstate();
  // The server's last word on a session it ended: its primary message,
  // without the context lines that libpq's whole message carries.
  if (!state.empty() && !Connected()) {
    return ConnectionFailure(PackSqlState(state), "SQLSTATE " + state + ": " + result.message());
  }
  if (state.empty()) return ConnectionFailure();
  error_.number = PackSqlState(state);
  error_.message = "SQLSTATE " + state + ": " + result.message();
  if (state == "CW010") return CAWV_E_UNKNOWN_CLASS;
  if (state == "CW011") return CAWV_E_NO_MATCH;
  return IsBusySqlState(state) ? CAWV_BUSY : CAWV_E_STORAGE;
}

std::int32_t PgStore::SignOn(std::string_view user_id, std::string_view password) {
  // libpq takes an empty value for none given and would then look in
  // PGUSER, PGPASSWORD or a password file: refused as a wrong password.
  if (user_id.empty() || password.empty()) return CAWV_E_SIGN_ON;
  // A service names a host, a password file and more of its own.
  for (const char* variable : {"PGSERVICE", "PGSERVICEFILE"}) {
    if (std::getenv(variable) != nullptr) {
      error_ = NativeError{0, std::string(variable) +
                                  " is set: a tool signs on only as the repository's descriptor "
                                  "says; unset it"};
      return CAWV_E_STORAGE;
    }
  }
  auto started = std::chrono::steady_clock::now();
  conn_ =
      ConnectTo(descriptor_, ParamsFor(descriptor_, std::string(user_id), std::string(password)));
  if (!conn_) {
    error_ = NativeError{0, "out of memory"};
    return CAWV_E_STORAGE;
  }
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    // Only the server's word that the password is wrong makes a refusal
    // (an unknown user gets the same answer, at the same cost), or its
    // asking for one when there was none to give (an empty password). That
    // the password was sent proves nothing: a full server refuses after it.
    std::string state = SignOnSqlState(conn_.get());
    std::int32_t rc = CAWV_E_STORAGE;
    if (state == sqlstate::kInvalidPassword ||
        (state.empty() && PQconnectionNeedsPassword(conn_.get()) != 0)) {
      error_ =
          NativeError{PackSqlState(sqlstate::kInvalidPassword), ConnectionMessage(conn_.get())};
      rc = CAWV_E_SIGN_ON;
    } else {
      ConnectionFailure(PackSqlState(state));
    }
    conn_.reset();
    return rc;
  }
  // A sign-on that no password was asked for (trust, peer) proves nothing.
  if (PQconnectionUsedPassword(conn_.get()) == 0) {
    error_ = NativeError{0, "the server signed on without checking the password; it must ask"};
    conn_.reset();
    return CAWV_E_STORAGE;
  }
  // The layout's version on a row of its own, the one without a text, and
  // up to kSignOnStatusTexts status texts, whichever the server reads
  // first: one that is not among them is looked up when asked for.
  static const std::string kCheck =
      "SELECT value, NULL, NULL FROM cawv.settings WHERE key = 'schema_version' UNION ALL "
      "(SELECT NULL, text, number FROM cawv.status_texts LIMIT " +
      std::to_string(kSignOnStatusTexts) + ")";
  PgResult check = PgExec(conn_.get(), kCheck.c_str(), {}, "the sign-on's check of the repository");
  // The server stopped between the sign-on and its first answer, as a
  // primary does that fails over: with another host to turn to, the
  // sign-on is made once more, in what is left of the connect timeout.
  auto left = std::chrono::seconds(descriptor_.connect_timeout_s) -
              std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  if (!check.ok() && PQstatus(conn_.get()) == CONNECTION_BAD && !signing_on_again_ &&
      left.count() >= 1 && RoutesOf(descriptor_.conninfo).size() > 1) {
    conn_.reset();
    int whole = descriptor_.connect_timeout_s;
    descriptor_.connect_timeout_s = static_cast<int>(left.count());
    signing_on_again_ = true;
    std::int32_t rc = SignOn(user_id, password);
    signing_on_again_ = false;
    descriptor_.connect_timeout_s = whole;
    return rc;
  }
  if (!check.ok()) {
    std::int32_t rc = ServerFailure(check);
    conn_.reset();
    return rc == CAWV_BUSY ? CAWV_E_STORAGE : rc;
  }
  std::optional<std::string> version;
  status_texts_.clear();
  for (int row = 0; row < check.rows(); ++row) {
    if (check.IsNull(row, 1)) {
      version = check.Text(row, 0);
    } else {
      status_texts_[check.Text(row, 1)] = static_cast<std::int32_t>(check.Int(row, 2));
    }
  }
  if (version != std::to_string(kServerSchemaVersion)) {
    error_ = NativeError{0, "the database holds no repository of a version this library knows"};
    status_texts_.clear();
    conn_.reset();
    return CAWV_E_STORAGE;
  }
  return CAWV_OK;
}

std::int32_t PgStore::StatusNumber(std::string_view text, std::int32_t* number) {
  if (!Connected()) return ConnectionFailure();
  auto known = status_texts_.find(std::string(text));
  if (known != status_texts_.end()) {
    *number = known->second;
    return CAWV_OK;
  }
  PgResult found = PgExec(conn_.get(), "SELECT number FROM cawv.status_texts WHERE text = $1",
                          {std::string(text)}, "the status text's look-up");
  if (!found.ok()) return ServerFailure(found);
  if (found.rows() == 0) return CAWV_E_UNKNOWN_STATUS_TEXT;
  *number = static_cast<std::int32_t>(found.Int(0, 0));
  return CAWV_OK;
}

std::int32_t PgStore::UpdateObjects(std::string_view class_name, const ObjectSelection& selection,
                                    const ObjectChanges& changes, std::int32_t* updated) {
  if (!Connected()) return ConnectionFailure();
  if (!selection.NamesAgree()) {
    // The class must still exist for the answer to be "no match".
    PgResult found = PgExec(conn_.get(), "SELECT 1 FROM cawv.classes WHERE name = $1",
                            {std::string(class_name)}, "the class's look-up");
    if (!found.ok()) return ServerFailure(found);
    return found.rows() == 0 ? CAWV_E_UNKNOWN_CLASS : CAWV_E_NO_MATCH;
  }
  // One statement, so one transaction: every selected object and its
  // history row, or none. The function waits for rows another session
  // holds as long as a local writer waits for the lock.
  PgParam name;
  if (!selection.names.empty()) name = selection.names.front();
  PgResult result =
      PgExec(conn_.get(), "SELECT cawv.update_objects($1, $2, $3, $4)",
             {std::string(class_name), name, Number(changes.severity), Number(changes.status_no)},
             "the update");
  if (!result.ok()) return ServerFailure(result);
  std::int64_t count = result.Int(0, 0);
  *updated = static_cast<std::int32_t>(count);
  return CAWV_OK;
}

}  // namespace cawv
