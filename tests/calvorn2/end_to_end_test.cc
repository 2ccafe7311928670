// Calvorn2 against real repositories made with cawvadmin, with no scripted
// faults: what it writes must be in the repository afterwards, in the
// object's state and in its history, also while other writers are busy.
// Every test runs against a local file and against a server repository.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calvorn2_runner.h"
#include "support/fake_servers.h"
#include "support/pg_test_server.h"
#include "support/server_repository_scratch.h"

namespace cawv::test {
namespace {

const char kPassword[] = "Se cret!X";  // a blank and capitals: it must pass exactly as typed
const int kObjects = 8;
const int kBurst = 64;  // runs at once

std::string ObjectName(int i) { return "host" + std::to_string(i); }

class Calvorn2RepositoryTest : public testing::TestWithParam<RepositoryKind> {
 protected:
  void SetUp() override {
    if (server()) {
      PgTestServer::FindForTest(&server_);
      if (!server_) return;
      ASSERT_EQ(scratch_.Create(*server_, "calvorn2", home_.dir().path()), "");
      user_ = scratch_.Role("alice");
      admin_env_ = scratch_.AdminEnvironment();
      Admin({"create", "plant", "--server", scratch_.ConnInfo()});
    } else {
      user_ = "alice";
      Admin({"create", "plant", "--ops", "1", "--memory-mib", "1"});
    }
    Admin({"user", "add", "plant", user_, "--password-stdin"}, std::string(kPassword) + "\n");
    Admin({"class", "add", "plant", "Host"});
    for (int i = 1; i <= kObjects; ++i) Admin({"object", "add", "plant", "Host", ObjectName(i)});
    Admin({"status", "add", "plant", "Running late", "17"});
    Admin({"status", "add", "plant", "Down", "3"});
  }

  bool server() const { return GetParam() == RepositoryKind::kServer; }

  std::string Admin(const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt) {
    ProcessResult result = RunAdminOn(home_, CAWVADMIN_PATH, args, std::move(input), admin_env_);
    EXPECT_EQ(result.exit_code, 0) << JoinLines(args) << result.err;
    return result.out;
  }

  nlohmann::json Show(const std::string& object) {
    return nlohmann::json::parse(Admin({"--json", "object", "show", "plant", "Host", object}));
  }
  nlohmann::json History(const std::string& object) {
    return nlohmann::json::parse(Admin({"--json", "object", "history", "plant", "Host", object}));
  }

  // The object holds `severity` and `status_no`, and its history is the one
  // update that the test's user made.
  void ExpectUpdated(const std::string& object, int severity, int status_no) {
    SCOPED_TRACE(object);
    nlohmann::json shown = Show(object);
    EXPECT_EQ(shown["severity"], severity);
    EXPECT_EQ(shown["status_no"], status_no);
    EXPECT_EQ(shown["updated_by"], user_);
    nlohmann::json history = History(object);
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["by"], user_);
    EXPECT_EQ(history[0]["severity"], severity);
    EXPECT_EQ(history[0]["status_no"], status_no);
  }

  void ExpectUntouched(const std::string& object, const nlohmann::json& before) {
    SCOPED_TRACE(object);
    EXPECT_EQ(Show(object), before);
    EXPECT_EQ(History(object), nlohmann::json::array());
  }

  std::vector<std::string> Args(const std::string& object, const std::string& severity,
                                std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"plant", "Host", user_, kPassword, object, severity};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The echo and the parameter report of a run with Args().
  std::string Reported(const std::string& object, const std::string& severity,
                       const std::vector<std::string>& more, const std::string& status) const {
    std::vector<std::string> shown = {"Calvorn2", "plant", "Host",  user_,
                                      Stars(9),   object,  severity};
    shown.insert(shown.end(), more.begin(), more.end());
    Report report = ReportOf(object, severity);
    report.status_text = status;
    return Echo(shown) + ReportText(report);
  }

  Report ReportOf(const std::string& object, const std::string& severity) const {
    Report report;
    report.user_id = user_;
    report.password_mask = Stars(9);
    report.object_name = object;
    report.status_no = severity;
    return report;
  }

  // Starts every run of `runs` at once and waits for all: each must exit 0
  // silently, and the journal must show one successful update per run.
  void RunAtOnce(const std::vector<std::vector<std::string>>& runs) {
    std::vector<std::unique_ptr<BackgroundProcess>> started;
    for (const std::vector<std::string>& args : runs) {
      started.push_back(std::make_unique<BackgroundProcess>(Calvorn2Request(home_, args, "")));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
      SCOPED_TRACE(JoinLines(runs[i]));
      ProcessResult result = started[i]->Wait();
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
    }
    std::size_t updates = 0;
    for (const std::string& line : TakeJournal(home_)) {
      if (line.rfind("TNGWV_Object_Update(", 0) == 0 &&
          line.find(") = 0 -> 1") != std::string::npos) {
        ++updates;
      }
    }
    EXPECT_EQ(updates, runs.size());
  }

  Calvorn2Home home_;
  std::optional<PgTestServer> server_;  // before scratch_, which uses it to the end
  ServerRepositoryScratch scratch_;
  std::map<std::string, std::string> admin_env_;  // the admin's sign-on to the server
  std::string user_;                              // the user the runs sign on as
};

// From the sign-on to the property adds of a run on host1 with severity 4
// and the status text "Running late".
const char kSelectedHost1[] =
    "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n"
    "calling function SelectOurObject sClass=Host sObjectName=host1 SeverityCode=4\n"
    "function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=4 "
    "pszStatus_text=Running late\n"
    "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n"
    "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
    "function UpdateStatus pszStatus_Text is not NULL\n"
    "Status text 'Running late' has status number 17\n"
    "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n";
const char kUpdatedHost1[] =
    "SS5 TNGWV_Object_Update worked! rc = 0\n"
    "\nClass Host (StatusCode=4 Icon=Major Yellow) updated successfully.\n\n"
    "SS10 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
    "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n";
const char kAllReleased[] =
    "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 0\n"
    "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n"
    "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n"
    "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n";

TEST_P(Calvorn2RepositoryTest, UpdatePersistsAndIsInTheHistory) {
  struct Case {
    const char* name;
    std::string object;
    std::string severity;
    std::vector<std::string> more;
    int severity_after;   // -1: as before
    int status_no_after;  // -1: as before
    std::string out;
  };
  const std::vector<Case> cases = {
      {"severity and status text, traced",
       "host1",
       "4",
       {"Running late", "/debug"},
       4,
       17,
       Reported("host1", "4", {"Running late", "/debug"}, "Running late") + kSelectedHost1 +
           kUpdatedHost1 + kAllReleased},
      {"severity 1 leaves the colour, the status text still counts",
       "host2",
       "1",
       {"Down"},
       -1,
       3,
       ""},
      {"severity alone", "host3", "6", {}, 6, -1, ""},
      {"leading digits of the severity", "host4", "2abc", {"/retry=0"}, 2, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json before = Show(c.object);
    Calvorn2Run run = RunCalvorn2(home_, Args(c.object, c.severity, c.more));
    EXPECT_EQ(run.process.out, c.out);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 0);
    ExpectUpdated(c.object, c.severity_after < 0 ? before["severity"].get<int>() : c.severity_after,
                  c.status_no_after < 0 ? before["status_no"].get<int>() : c.status_no_after);
  }
}

TEST_P(Calvorn2RepositoryTest, WrongPasswordExits3) {
  const char* wrong[] = {"se cret!x", "Se cret!", "Se cret!X ", "SE CRET!X"};
  nlohmann::json before = Show("host1");
  for (const char* password : wrong) {
    SCOPED_TRACE(password);
    std::vector<std::string> args = {"plant", "Host", user_, password, "host1", "4", "/debug"};
    Calvorn2Run run = RunCalvorn2(home_, args);
    std::string stars = Stars(std::string(password).size());
    Report report = ReportOf("host1", "4");
    report.password_mask = stars;
    EXPECT_EQ(run.process.out,
              Echo({"Calvorn2", "plant", "Host", user_, stars, "host1", "4", "/debug"}) +
                  ReportText(report) + "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n" +
                  "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n");
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 3);
  }
  ExpectUntouched("host1", before);
}

TEST_P(Calvorn2RepositoryTest, UnknownObjectStatusTextOrClassExits2) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string kStatusLookup =
      "function UpdateStatus pszStatus_Text is not NULL\n"
      "SS61 TNGWV_StatusText_GetStatusNumber Fails! rc = 12\n"
      "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n";
  auto selected = [](const std::string& cls, const std::string& object, const std::string& text) {
    return "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n"
           "calling function SelectOurObject sClass=" +
           cls + " sObjectName=" + object +
           " SeverityCode=4\n"
           "function SelectOurObject pszClass=" +
           cls + " pszStr=" + object + " SeverityCode=4 pszStatus_text=" + text +
           "\n"
           "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n"
           "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n";
  };
  auto update_fails = [](int rc) {
    std::string code = std::to_string(rc);
    return "function UpdateStatus pszStatus_Text is NULL\n"
           "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n"
           "SS5 TNGWV_Object_Update failed! rc1 = " +
           code + "\n" + "SS6 Error, object update failed rc1 = " + code + "\n" +
           "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n";
  };
  Report host99 = ReportOf("host99", "4");
  Report status = host99;
  status.object_name = "host1";
  status.status_text = "Exploded";
  Report router = status;
  router.class_name = "Router";
  router.status_text = "";
  const std::vector<Case> cases = {
      {"an unknown object", Args("host99", "4", {"/debug"}),
       Echo({"Calvorn2", "plant", "Host", user_, Stars(9), "host99", "4", "/debug"}) +
           ReportText(host99) + selected("Host", "host99", "") + update_fails(11) + kAllReleased},
      {"an unknown status text", Args("host1", "4", {"Exploded", "/debug"}),
       Echo({"Calvorn2", "plant", "Host", user_, Stars(9), "host1", "4", "Exploded", "/debug"}) +
           ReportText(status) + selected("Host", "host1", "Exploded") + kStatusLookup +
           kAllReleased},
      {"an unknown class",
       {"plant", "Router", user_, kPassword, "host1", "4", "/debug"},
       Echo({"Calvorn2", "plant", "Router", user_, Stars(9), "host1", "4", "/debug"}) +
           ReportText(router) + selected("Router", "host1", "") + update_fails(10) + kAllReleased},
  };
  nlohmann::json before = Show("host1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calvorn2Run run = RunCalvorn2(home_, c.args);
    EXPECT_EQ(run.process.out, c.out);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 2);
  }
  ExpectUntouched("host1", before);
}

// Another writer holds what the update needs for longer than the busy
// timeout: every update attempt in that time is answered with 29 and a
// pause of 5 s, and the first one after the writer lets go goes through.
// Locally a second process holds the file's write lock, on a server an
// admin session holds host1's row, until the run has met a 29. The pauses
// are shortened and recorded (the fault matrix makes one in full).
TEST_P(Calvorn2RepositoryTest, WaitsForAnotherWriterAndThenUpdates) {
  std::unique_ptr<BackgroundProcess> holder;
  const std::string release = home_.dir().Join("release");
  PgConn session;
  if (server()) {
    session = server_->ConnectAsAdmin(scratch_.database());
    ASSERT_EQ(PQstatus(session.get()), CONNECTION_OK) << PQerrorMessage(session.get());
    PQclear(PQexec(session.get(), "BEGIN"));
    PGresult* held =
        PQexec(session.get(), "SELECT 1 FROM cawv.objects WHERE name = 'host1' FOR UPDATE");
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQresultErrorMessage(held);
    PQclear(held);
  } else {
    const std::string signal = home_.dir().Join("locked");
    ProcessOptions holder_request;
    holder_request.program = LOCK_HOLDER_PATH;
    holder_request.args = {home_.repositories() + "/plant.db", signal, release};
    holder = std::make_unique<BackgroundProcess>(holder_request);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(signal) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(signal)) << holder->Wait().err;
  }

  std::vector<std::string> more = {"Running late", "/debug"};
  BackgroundProcess calvorn2(Calvorn2Request(home_, Args("host1", "4", more), ""));
  // The journal has each call's line as soon as the call returns.
  bool busy_seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!busy_seen && std::chrono::steady_clock::now() < deadline) {
    std::string journal = ReadFile(home_.journal()).value_or("");
    busy_seen = journal.find(") = 29") != std::string::npos;
    if (!busy_seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(busy_seen) << ReadFile(home_.journal()).value_or("");
  if (server()) {
    PQclear(PQexec(session.get(), "ROLLBACK"));
  } else {
    { std::ofstream(release) << ""; }
    ProcessResult held = holder->Wait();
    EXPECT_EQ(held.exit_code, 0) << held.err;
  }
  ProcessResult run = calvorn2.Wait();
  TakeJournal(home_);
  const std::vector<std::string> pauses = TakePauses(home_);

  const std::string head = Reported("host1", "4", more, "Running late") + kSelectedHost1;
  const std::string busy =
      server() ? "SS5 TNGWV_Object_Update failed! rc1 = 29\n"
                 "SS6 Native error, update object {50463045 : SQLSTATE 55P03: canceling "
                 "statement due to lock timeout}\n"
               : "SS5 TNGWV_Object_Update failed! rc1 = 29\n"
                 "SS6 Native error, update object {5 : database is locked}\n";
  const std::string tail = std::string(kUpdatedHost1) + kAllReleased;
  const std::string& out = run.out;
  ASSERT_GE(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
  int waits = 0;
  for (std::size_t at = 0; at < middle.size() && middle.compare(at, busy.size(), busy) == 0;
       at += busy.size()) {
    ++waits;
  }
  EXPECT_GE(waits, 1);
  EXPECT_EQ(middle.size(), waits * busy.size()) << middle;
  EXPECT_EQ(JoinLines(pauses), JoinLines(std::vector<std::string>(waits, "5000 ms")));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  ExpectUpdated("host1", 4, 17);
}

// The severity and status text of the i-th run of a burst; 1 would leave
// the colour as it is.
int BurstSeverity(int i) { return i % 7 == 1 ? 0 : i % 7; }
const char* BurstText(int i) { return i % 4 == 0 ? "Down" : "Running late"; }
int BurstStatusNo(int i) { return i % 4 == 0 ? 3 : 17; }

TEST_P(Calvorn2RepositoryTest, ConcurrentRunsOnDifferentObjectsLoseNothing) {
  std::string csv = "class,name,severity,status_no\n";
  for (int i = kObjects + 1; i <= kBurst; ++i) csv += "Host," + ObjectName(i) + ",0,0\n";
  const std::string csv_path = home_.dir().Join("more-hosts.csv");
  { std::ofstream(csv_path) << csv; }
  Admin({"object", "import", "plant", csv_path});
  struct Expected {
    int severity;
    int status_no;
  };
  std::vector<std::vector<std::string>> runs;
  std::vector<Expected> expected;
  for (int i = 1; i <= kBurst; ++i) {
    bool with_text = i % 2 == 0;
    std::vector<std::string> more;
    if (with_text) more.push_back(BurstText(i));
    runs.push_back(Args(ObjectName(i), std::to_string(BurstSeverity(i)), more));
    int status_before = Show(ObjectName(i))["status_no"].get<int>();
    expected.push_back({BurstSeverity(i), with_text ? BurstStatusNo(i) : status_before});
  }
  RunAtOnce(runs);
  for (int i = 1; i <= kBurst; ++i) {
    ExpectUpdated(ObjectName(i), expected[i - 1].severity, expected[i - 1].status_no);
  }
}

// Every run on one object is a row of its history, by the run's user and
// with the run's values; the object holds those of the last row.
TEST_P(Calvorn2RepositoryTest, ConcurrentRunsOnOneObjectAreAllInItsHistory) {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::pair<int, int>> expected;
  for (int i = 1; i <= kBurst; ++i) {
    runs.push_back(Args("host1", std::to_string(BurstSeverity(i)), {BurstText(i)}));
    expected.emplace_back(BurstSeverity(i), BurstStatusNo(i));
  }
  RunAtOnce(runs);
  nlohmann::json history = History("host1");
  ASSERT_EQ(history.size(), static_cast<std::size_t>(kBurst)) << history.dump();
  std::vector<std::pair<int, int>> recorded;
  for (const nlohmann::json& row : history) {
    EXPECT_EQ(row["by"], user_);
    recorded.emplace_back(row["severity"].get<int>(), row["status_no"].get<int>());
  }
  std::sort(expected.begin(), expected.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, expected);
  nlohmann::json shown = Show("host1");
  EXPECT_EQ(shown["severity"], history.back()["severity"]);
  EXPECT_EQ(shown["status_no"], history.back()["status_no"]);
  EXPECT_EQ(shown["updated_by"], user_);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Calvorn2RepositoryTest,
                         testing::Values(RepositoryKind::kLocal, RepositoryKind::kServer),
                         RepositoryKindName);

// What only a server repository meets.
class Calvorn2ServerTest : public Calvorn2RepositoryTest {
 protected:
  // An admin session that holds host1's row, as a writer that takes long.
  PgConn HoldHost1() {
    PgConn holder = server_->ConnectAsAdmin(scratch_.database());
    EXPECT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
    PQclear(PQexec(holder.get(), "BEGIN"));
    PGresult* held =
        PQexec(holder.get(), "SELECT 1 FROM cawv.objects WHERE name = 'host1' FOR UPDATE");
    EXPECT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQresultErrorMessage(held);
    PQclear(held);
    return holder;
  }
};

// A trigger's warning is a notice of the server: neither Calvorn2 nor the
// admin tool shows it.
TEST_P(Calvorn2ServerTest, ServerNoticesStayOffTheTerminal) {
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(
      server_->AdminExec("CREATE FUNCTION cawv.audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                         " RAISE WARNING 'seen by the auditor'; RETURN NEW; END $$;"
                         "CREATE TRIGGER audit BEFORE UPDATE ON cawv.objects FOR EACH ROW"
                         " EXECUTE FUNCTION cawv.audit()",
                         scratch_.database()),
      "");
  Calvorn2Run run = RunCalvorn2(home_, Args("host1", "4", {"Running late"}));
  EXPECT_EQ(run.process.out, "");
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.exit_code, 0);
  ExpectUpdated("host1", 4, 17);
  ProcessResult set = RunAdminOn(home_, CAWVADMIN_PATH,
                                 {"object", "set", "plant", "Host", "host2", "--severity", "3"},
                                 std::nullopt, admin_env_);
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(set.exit_code, 0);
}

// The network stops answering while the update waits for a row (a proxy
// that stops forwarding): Calvorn2 and the admin tool end by themselves,
// once the statement timeout and its margin have passed, with nothing
// changed; before, both waited for as long as the network did.
TEST_P(Calvorn2ServerTest, ANetworkThatStopsAnsweringEndsTheRun) {
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* name;
    bool admin;
  };
  for (const Case& c : {Case{"Calvorn2", false}, Case{"cawvadmin object set", true}}) {
    SCOPED_TRACE(c.name);
    StallProxy proxy(server_->port());
    ASSERT_NE(proxy.port(), 0);
    // The server's statement timeout leaves the test 3 s to stall the
    // proxy before the server would answer by itself (and under the 5 s
    // that the update waits for a row); with its margin, 5 s for the
    // update.
    WriteDescriptorFile(home_.repositories(), "plant", proxy.Through(scratch_.ConnInfo()), 1, 3000);
    PgConn holder = HoldHost1();
    ProcessOptions request = Calvorn2Request(home_, Args("host1", "4", {"/debug"}), "");
    if (c.admin) {
      request.program = CAWVADMIN_PATH;
      request.args = {"object", "set", "plant", "Host", "host1", "--severity", "4"};
      request.env = admin_env_;
      request.env["CAWVAPI_HOME"] = home_.repositories();
    }
    BackgroundProcess tool(UnderWatchdog(request, 30));
    EXPECT_TRUE(AwaitLockWait(*server_, scratch_.database()));
    proxy.Stall();
    ProcessResult run = tool.Wait();
    PQclear(PQexec(holder.get(), "ROLLBACK"));
    TakeJournal(home_);
    if (c.admin) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                "cawvadmin: repository \"plant\": cannot change the object: no answer from the "
                "server within 5 s to a statement; the connection was given up\n");
      EXPECT_EQ(run.exit_code, 1);
    } else {
      EXPECT_NE(run.out.find("SS5 TNGWV_Object_Update failed! rc1 = 14\n"), std::string::npos)
          << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exit_code, 2);
    }
    WriteDescriptorFile(home_.repositories(), "plant", scratch_.ConnInfo(), 10, 30000);
    EXPECT_EQ(History("host1"), nlohmann::json::array());
  }
}

// The server ends the session while the update waits for a row, as a
// primary does that stops at once: the run fails as an update that failed
// in the store (exit 2), with nothing changed, and is not made again on
// the descriptor's other host (one that refuses, before the server).
TEST_P(Calvorn2ServerTest, AServerLostDuringTheUpdateEndsTheRunWithNothingChanged) {
  if (HasFatalFailure() || IsSkipped()) return;
  WriteDescriptorFile(
      home_.repositories(), "plant",
      "host=127.0.0.1,127.0.0.1 port=1," + std::to_string(server_->port()) +
          " dbname=" + scratch_.database() +
          " sslmode=verify-full target_session_attrs=read-write sslrootcert=" + server_->ca_path(),
      10, 30000);
  PgConn holder = HoldHost1();
  BackgroundProcess tool(
      UnderWatchdog(Calvorn2Request(home_, Args("host1", "4", {"/debug"}), ""), 30));
  EXPECT_TRUE(AwaitLockWait(*server_, scratch_.database()));
  EXPECT_EQ(server_->AdminExec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                               " WHERE datname = current_database() AND wait_event_type = 'Lock'",
                               scratch_.database()),
            "");
  ProcessResult run = tool.Wait();
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  TakeJournal(home_);
  EXPECT_NE(run.out.find("SS5 TNGWV_Object_Update failed! rc1 = 14\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(History("host1"), nlohmann::json::array());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Calvorn2ServerTest, testing::Values(RepositoryKind::kServer),
                         RepositoryKindName);

}  // namespace
}  // namespace cawv::test
