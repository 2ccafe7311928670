// Whether a local repository is sound (cawvadmin check).
#include <functional>
#include <string>
#include <vector>

#include "admin_rules.h"
#include "local_repository.h"
#include "local_settings.h"
#include "names.h"
#include "password.h"
#include "schema.h"
#include "sqlite_session.h"

namespace cawv {
namespace {

// Every row that `sql` gives, as `shown` tells it; a failure to read is
// itself one.
std::vector<std::string> Rows(sqlite3* db, const char* sql,
                              const std::function<std::string(const Statement&)>& shown) {
  std::vector<std::string> rows;
  Statement query(db, sql);
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) rows.push_back(shown(query));
  if (rc != SQLITE_DONE) rows.push_back("cannot read: " + LastError(db).message);
  return rows;
}

// The condition that the text `column` holds 1 to `max` bytes and no zero
// byte.
std::string OutsideLimitsSql(const char* column, std::size_t max) {
  return std::string("length(CAST(") + column + " AS BLOB)) NOT BETWEEN 1 AND " +
         std::to_string(max) + " OR instr(CAST(" + column + " AS BLOB), x'00') > 0";
}

}  // namespace

std::vector<CheckResult> LocalRepository::Check() const {
  sqlite3* db = sqlite().db.get();
  std::vector<CheckResult> results;

  CheckResult integrity{"engine integrity", "ok", {}};
  integrity.findings =
      Rows(db, "PRAGMA integrity_check", [](const Statement& row) { return row.Text(0); });
  if (integrity.findings == std::vector<std::string>{"ok"}) integrity.findings.clear();
  results.push_back(std::move(integrity));

  int found = schema_version();
  CheckResult version{"layout version", std::to_string(found), {}};
  if (found == kSchemaVersion) {
    version.note += " (current)";
  } else {
    version.note += " (older, upgraded to " + std::to_string(kSchemaVersion) +
                    " when it is next opened by one who may change it)";
  }
  results.push_back(std::move(version));

  // Every history row's object and every object's class exist; the engine
  // enforces it, but not against a program that turned foreign keys off.
  CheckResult references{"references", "ok", {}};
  references.findings = Rows(db, "PRAGMA foreign_key_check", [](const Statement& row) {
    std::string table = row.Text(0);
    std::string parent = row.Text(2);
    return table + " row " + row.Text(1) + " refers to a missing " +
           (parent == "objects"   ? "object"
            : parent == "classes" ? "class"
                                  : parent + " row");
  });
  results.push_back(std::move(references));

  // What a sign-on reads: the hash an unknown user ID is checked against,
  // so that it costs what a known one does, and the cost itself.
  CheckResult settings{"settings", "ok", {}};
  std::optional<std::string> unknown = Setting(sqlite(), "unknown_user_hash");
  if (!unknown) {
    settings.findings.push_back("no unknown_user_hash setting");
  } else if (unknown->rfind("$argon2id$", 0) != 0) {
    settings.findings.push_back("unknown_user_hash is not an argon2id hash");
  }
  std::optional<std::string> ops = Setting(sqlite(), "password_ops");
  std::optional<std::string> memory = Setting(sqlite(), "password_memory");
  if (!ops || !memory || !ParseCost(*ops, *memory)) {
    settings.findings.push_back(
        "the password cost (password_ops, password_memory) is missing or"
        " damaged");
  }
  results.push_back(std::move(settings));

  CheckResult hashes{"password hashes", "ok", {}};
  hashes.findings = Rows(
      db, "SELECT user_id FROM users WHERE substr(password_hash, 1, 10) <> '$argon2id$' ORDER BY 1",
      [](const Statement& row) {
        return "user " + Quoted(row.Text(0)) + ": the password hash is not an argon2id hash";
      });
  results.push_back(std::move(hashes));

  // The limits that every command and the library hold names to.
  CheckResult names{"names", "ok", {}};
  std::string limits = "SELECT 'user ID ' || quote(user_id) FROM users WHERE " +
                       OutsideLimitsSql("user_id", kMaxUserId) +
                       " UNION ALL SELECT 'class ' || quote(name) FROM classes WHERE " +
                       OutsideLimitsSql("name", kMaxClassName) +
                       " UNION ALL SELECT 'object ' || quote(name) FROM objects WHERE " +
                       OutsideLimitsSql("name", kMaxObjectName) +
                       " UNION ALL SELECT 'status text ' || quote(text) FROM status_texts WHERE " +
                       OutsideLimitsSql("text", kMaxStatusText);
  names.findings =
      Rows(db, limits.c_str(), [](const Statement& row) { return OutsideLimits(row.Text(0)); });
  results.push_back(std::move(names));
  return results;
}

}  // namespace cawv
