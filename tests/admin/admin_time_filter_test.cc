// The time options of cawvadmin on both kinds of repository: whatever form
// a time is typed in, `changes --since`, `object list --updated-since` and
// `history prune --before` compare the instant it stands for with the
// stored times. CAWVADMIN_NOW sets the time the ages count back from, so
// nothing here depends on the clock. On a server, the time an update
// records is that of the call, not of the start of its transaction.
#include <libpq-fe.h>
#include <time.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../repository/sqlite_peek.h"
#include "admin_runner.h"
#include "support/pg_test_server.h"
#include "support/server_repository_scratch.h"

namespace cawv::test {
namespace {

using nlohmann::json;

constexpr const char* kNow = "2026-12-18T12:00:00Z";

// `at` ("YYYY-MM-DDTHH:MM:SSZ") moved by `seconds`, in the same form.
std::string Shifted(const std::string& at, int seconds) {
  std::tm parts = {};
  EXPECT_NE(strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr) << at;
  std::time_t when = timegm(&parts) + seconds;
  gmtime_r(&when, &parts);
  char text[32];  // "YYYY-MM-DDTHH:MM:SSZ" and its zero
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A repository "demo" of one kind with a class Host, and a way past the
// tool into its tables.
class TimeRepositoryTest : public AdminTest {
 protected:
  virtual RepositoryKind Kind() const = 0;
  bool server() const { return Kind() == RepositoryKind::kServer; }

  void SetUp() override {
    if (server()) {
      PgTestServer::FindForTest(&server_);
      if (!server_) return;
      std::string dir = std::filesystem::path(home()).parent_path() / "pg";
      std::filesystem::create_directories(dir);
      ASSERT_EQ(scratch_.Create(*server_, "cawv_times", dir), "");
      ProcessResult created = Admin({"create", "demo", "--server", scratch_.ConnInfo()});
      ASSERT_EQ(created.exit_code, 0) << created.err;
    } else {
      ASSERT_NO_FATAL_FAILURE(CreateRepository("demo"));
    }
    ProcessResult added = Admin({"class", "add", "demo", "Host"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  std::map<std::string, std::string> Environment() const override {
    std::map<std::string, std::string> env = AdminTest::Environment();
    env["CAWVADMIN_NOW"] = kNow;
    if (server_) env.merge(scratch_.AdminEnvironment());
    return env;
  }

  // A table of the repository, as SQL names it for this kind.
  std::string Table(const std::string& name) const { return server() ? "cawv." + name : name; }

  // SQL statements without rows, past the tool.
  void Sql(const std::string& sql) const {
    if (server()) {
      ASSERT_EQ(server_->AdminExec(sql, scratch_.database()), "") << sql;
      return;
    }
    RawConnection db(RepositoryFile("demo"));
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(db.Exec(sql), SQLITE_OK) << sql;
  }

  // The --json answer of a command that must succeed.
  json Json(std::vector<std::string> args) const {
    args.insert(args.begin(), "--json");
    ProcessResult result = Admin(args);
    EXPECT_EQ(result.exit_code, 0) << Describe(args) << "\n" << result.err;
    return result.exit_code == 0 ? json::parse(result.out) : json();
  }

  // The names of the changes listed, newest first.
  json ChangedNames(std::vector<std::string> args) const {
    std::vector<std::string> command = {"changes", "demo", "--limit", "0"};
    command.insert(command.end(), args.begin(), args.end());
    json names = json::array();
    for (const json& change : Json(command)) names.push_back(change["name"]);
    return names;
  }

  std::optional<PgTestServer> server_;
  ServerRepositoryScratch scratch_;
};

class AdminTimeFilterTest : public TimeRepositoryTest,
                            public testing::WithParamInterface<RepositoryKind> {
 protected:
  RepositoryKind Kind() const override { return GetParam(); }

  // Objects of class Host, each updated once at its time (never: ""), and
  // the history of removed objects, in place of whatever was there.
  void Seed(const std::vector<std::pair<std::string, std::string>>& live,
            const std::vector<std::pair<std::string, std::string>>& removed) const {
    std::string sql = "DELETE FROM " + Table("history") + "; DELETE FROM " +
                      Table("removed_history") + "; DELETE FROM " + Table("objects") + ";";
    for (const auto& [name, at] : live) {
      sql += "INSERT INTO " + Table("objects") +
             " (class_id, name, severity, updated_by, updated_at) SELECT id, '" + name + "', " +
             (at.empty() ? "0, ''" : "3, 'ops'") + ", '" + at + "' FROM " + Table("classes") +
             " WHERE name = 'Host';";
      if (at.empty()) continue;
      sql += "INSERT INTO " + Table("history") +
             " (object_id, updated_at, updated_by, severity, status_no, severity_before,"
             " status_before) SELECT id, '" +
             at + "', 'ops', 3, 0, 0, 0 FROM " + Table("objects") + " WHERE name = '" + name + "';";
    }
    for (const auto& [name, at] : removed) {
      sql += "INSERT INTO " + Table("removed_history") +
             " (class_name, object_name, updated_at, updated_by, severity, status_no,"
             " severity_before, status_before) VALUES ('Host', '" +
             name + "', '" + at + "', 'ops', 3, 0, 0, 0);";
    }
    ASSERT_NO_FATAL_FAILURE(Sql(sql));
  }
};

TEST_P(AdminTimeFilterTest, EveryFormIsComparedAsTheInstantItStandsFor) {
  if (server() && !server_) return;
  struct Case {
    const char* typed;
    const char* instant;  // what it stands for, with CAWVADMIN_NOW = kNow
  };
  const Case cases[] = {
      {"90s", "2026-12-18T11:58:30Z"},
      {"15m", "2026-12-18T11:45:00Z"},
      {"12h", "2026-12-18T00:00:00Z"},
      {"1d", "2026-12-17T12:00:00Z"},
      {"7d", "2026-12-11T12:00:00Z"},
      {"2w", "2026-12-04T12:00:00Z"},
      {"2026-12-17", "2026-12-17T00:00:00Z"},
      {"2026-12-17T21:37", "2026-12-17T21:37:00Z"},
      {"2026-12-17T21:37Z", "2026-12-17T21:37:00Z"},
      {"2026-12-17 21:37", "2026-12-17T21:37:00Z"},
      {"2026-12-17 21:37Z", "2026-12-17T21:37:00Z"},
      {"2026-12-17T21:37:24", "2026-12-17T21:37:24Z"},
      {"2026-12-17T21:37:24Z", "2026-12-17T21:37:24Z"},
      {"2026-12-17 21:37:24", "2026-12-17T21:37:24Z"},
      {"2026-12-17 21:37:24Z", "2026-12-17T21:37:24Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A row a second either side of the instant, one at it, and rows far
    // either side; the removed objects' history alike.
    ASSERT_NO_FATAL_FAILURE(
        Seed({{"never", ""},
              {"long_ago", "2020-01-01T00:00:00Z"},
              {"just_before", Shifted(c.instant, -1)},
              {"at", c.instant},
              {"just_after", Shifted(c.instant, 1)},
              {"now", kNow}},
             {{"gone_before", Shifted(c.instant, -1)}, {"gone_at", c.instant}}));
    const json kept = {"now", "just_after", "at", "gone_at"};
    EXPECT_EQ(ChangedNames({"--since", c.typed}), kept);
    json updated = json::array();
    for (const json& object : Json({"object", "list", "demo", "--updated-since", c.typed})) {
      updated.push_back(object["name"]);
    }
    EXPECT_EQ(updated, json({"at", "just_after", "now"}));
    // A prune never removes a row at or after its limit.
    RunSteps(
        {{{"history", "prune", "demo", "--before", c.typed}, {}, 0, "pruned 3 history rows\n"}});
    EXPECT_EQ(ChangedNames({}), kept);
  }
}

TEST_P(AdminTimeFilterTest, TheTimeOfTheRunComesFromCawvadminNowOnlyWhenValid) {
  if (server() && !server_) return;
  ASSERT_NO_FATAL_FAILURE(Seed({{"old", "2026-12-18T11:59:59Z"}, {"new", kNow}}, {}));
  EXPECT_EQ(ChangedNames({"--since", "0s"}), json({"new"}));
  EXPECT_EQ(ChangedNames({"--since", "1s"}), json({"new", "old"}));
  // A value that is no date-time fails only the commands that need a time.
  for (const char* bad : {"7d", "2026-12-18T12:00:00+01:00", ""}) {
    SCOPED_TRACE(bad);
    ProcessOptions options;
    options.program = CAWVADMIN_PATH;
    options.args = {"changes", "demo", "--since", "1d"};
    options.env = Environment();
    options.env["CAWVADMIN_NOW"] = bad;
    ProcessResult refused = RunProcess(options);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "cawvadmin: CAWVADMIN_NOW must be a date (2026-12-18) or a time "
              "(2026-12-18T09:30:00Z), not \"" +
                  std::string(bad) + "\"\n");
    options.args = {"changes", "demo"};
    EXPECT_EQ(RunProcess(options).exit_code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AdminTimeFilterTest,
                         testing::Values(RepositoryKind::kLocal, RepositoryKind::kServer),
                         RepositoryKindName);

// One value of one statement on `conn`; fails the test when there is none.
std::string Value(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
  std::string value = ok ? PQgetvalue(result, 0, 0) : "";
  EXPECT_TRUE(ok) << sql << ": " << PQresultErrorMessage(result);
  PQclear(result);
  return value;
}

class AdminAuditTimeTest : public TimeRepositoryTest {
 protected:
  RepositoryKind Kind() const override { return RepositoryKind::kServer; }
};

TEST_F(AdminAuditTimeTest, AnUpdateRecordsTheTimeOfTheCallAndChangesListThemInThatOrder) {
  if (!server_) return;
  for (const char* name : {"h1", "h2"}) {
    ProcessResult added = Admin({"object", "add", "demo", "Host", name});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  PgConn waiting = server_->ConnectAsAdmin(scratch_.database());
  PgConn other = server_->ConnectAsAdmin(scratch_.database());
  ASSERT_EQ(PQstatus(waiting.get()), CONNECTION_OK);
  ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
  const std::string kText = " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
  // A transaction opened, then a wait; meanwhile another session's update,
  // more than a second after that transaction began.
  Value(waiting.get(), "BEGIN; SELECT 1");
  std::string began = Value(waiting.get(), "SELECT to_char(now()" + kText);
  Value(waiting.get(), "SELECT pg_sleep(1.2)");
  Value(other.get(), "SELECT cawv.update_objects('Host', 'h2', 4, NULL)");
  Value(waiting.get(), "SELECT pg_sleep(1.2)");
  std::string called = Value(waiting.get(), "SELECT to_char(clock_timestamp()" + kText);
  Value(waiting.get(), "SELECT cawv.update_objects('Host', 'h1', 5, NULL)");
  std::string returned = Value(waiting.get(), "SELECT to_char(clock_timestamp()" + kText);
  Value(waiting.get(), "COMMIT; SELECT 1");

  json changes = Json({"changes", "demo"});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["name"], json("h1"));
  std::string stamped = changes[0]["at"];
  EXPECT_GT(stamped, began);
  EXPECT_GE(stamped, called);
  EXPECT_LE(stamped, returned);
  EXPECT_EQ(
      json::parse(Admin({"--json", "object", "show", "demo", "Host", "h1"}).out)["updated_at"],
      stamped);

  // Within one second, the change written later comes first.
  Value(other.get(), "SELECT cawv.update_objects('Host', 'h2', 1, NULL)");
  Value(other.get(), "SELECT cawv.update_objects('Host', 'h1', 2, NULL)");
  Value(other.get(), "SELECT cawv.update_objects('Host', 'h2', 3, NULL)");
  json latest = json::array();
  for (const json& change : Json({"changes", "demo", "--limit", "3"})) {
    latest.push_back({change["name"], change["severity"]});
  }
  EXPECT_EQ(latest, json::parse(R"([["h2", 3], ["h1", 2], ["h2", 1]])"));
}

}  // namespace
}  // namespace cawv::test
