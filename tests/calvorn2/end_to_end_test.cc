// Calvorn2 against real repositories made with cawvadmin, with no scripted
// faults: what it writes must be in the repository afterwards, in the
// object's state and in its history, also while other writers are busy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calvorn2_runner.h"

namespace cawv::test {
namespace {

const char kPassword[] = "Se cret!X";  // a blank and capitals: it must pass exactly as typed
const int kObjects = 8;

std::string ObjectName(int i) { return "host" + std::to_string(i); }

class Calvorn2RepositoryTest : public testing::Test {
 protected:
  void SetUp() override {
    Admin({"create", "plant", "--ops", "1", "--memory-mib", "1"});
    Admin({"user", "add", "plant", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    Admin({"class", "add", "plant", "Host"});
    for (int i = 1; i <= kObjects; ++i) Admin({"object", "add", "plant", "Host", ObjectName(i)});
    Admin({"status", "add", "plant", "Running late", "17"});
    Admin({"status", "add", "plant", "Down", "3"});
  }

  std::string Admin(const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt) {
    ProcessResult result = RunAdminOn(home_, CAWVADMIN_PATH, args, std::move(input));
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
  // update that alice made.
  void ExpectUpdated(const std::string& object, int severity, int status_no) {
    SCOPED_TRACE(object);
    nlohmann::json shown = Show(object);
    EXPECT_EQ(shown["severity"], severity);
    EXPECT_EQ(shown["status_no"], status_no);
    EXPECT_EQ(shown["updated_by"], "alice");
    nlohmann::json history = History(object);
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["by"], "alice");
    EXPECT_EQ(history[0]["severity"], severity);
    EXPECT_EQ(history[0]["status_no"], status_no);
  }

  void ExpectUntouched(const std::string& object, const nlohmann::json& before) {
    SCOPED_TRACE(object);
    EXPECT_EQ(Show(object), before);
    EXPECT_EQ(History(object), nlohmann::json::array());
  }

  static std::vector<std::string> Args(const std::string& object, const std::string& severity,
                                       std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"plant", "Host", "alice", kPassword, object, severity};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The echo and the parameter report of a run with Args().
  static std::string Reported(const std::string& object, const std::string& severity,
                              const std::vector<std::string>& more, const std::string& status) {
    std::vector<std::string> shown = {"Calvorn2", "plant", "Host",  "alice",
                                      Stars(9),   object,  severity};
    shown.insert(shown.end(), more.begin(), more.end());
    Report report;
    report.password_mask = Stars(9);
    report.object_name = object;
    report.status_no = severity;
    report.status_text = status;
    return Echo(shown) + ReportText(report);
  }

  Calvorn2Home home_;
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

TEST_F(Calvorn2RepositoryTest, UpdatePersistsAndIsInTheHistory) {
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

TEST_F(Calvorn2RepositoryTest, WrongPasswordExits3) {
  const char* wrong[] = {"se cret!x", "Se cret!", "Se cret!X ", "SE CRET!X"};
  nlohmann::json before = Show("host1");
  for (const char* password : wrong) {
    SCOPED_TRACE(password);
    std::vector<std::string> args = {"plant", "Host", "alice", password, "host1", "4", "/debug"};
    Calvorn2Run run = RunCalvorn2(home_, args);
    std::string stars = Stars(std::string(password).size());
    Report report;
    report.password_mask = stars;
    report.status_no = "4";
    EXPECT_EQ(run.process.out,
              Echo({"Calvorn2", "plant", "Host", "alice", stars, "host1", "4", "/debug"}) +
                  ReportText(report) + "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n" +
                  "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n");
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 3);
  }
  ExpectUntouched("host1", before);
}

TEST_F(Calvorn2RepositoryTest, UnknownObjectStatusTextOrClassExits2) {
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
  Report host99;
  host99.password_mask = Stars(9);
  host99.object_name = "host99";
  host99.status_no = "4";
  Report status = host99;
  status.object_name = "host1";
  status.status_text = "Exploded";
  Report router = status;
  router.class_name = "Router";
  router.status_text = "";
  const std::vector<Case> cases = {
      {"an unknown object", Args("host99", "4", {"/debug"}),
       Echo({"Calvorn2", "plant", "Host", "alice", Stars(9), "host99", "4", "/debug"}) +
           ReportText(host99) + selected("Host", "host99", "") + update_fails(11) + kAllReleased},
      {"an unknown status text", Args("host1", "4", {"Exploded", "/debug"}),
       Echo({"Calvorn2", "plant", "Host", "alice", Stars(9), "host1", "4", "Exploded", "/debug"}) +
           ReportText(status) + selected("Host", "host1", "Exploded") + kStatusLookup +
           kAllReleased},
      {"an unknown class",
       {"plant", "Router", "alice", kPassword, "host1", "4", "/debug"},
       Echo({"Calvorn2", "plant", "Router", "alice", Stars(9), "host1", "4", "/debug"}) +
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

// Another writer holds the repository: every update attempt in that time is
// answered with 29 and a pause of 5 s, and the first one after the lock is
// gone goes through.
TEST_F(Calvorn2RepositoryTest, WaitsForAnotherWriterAndThenUpdates) {
  const std::string signal = home_.dir().Join("locked");
  ProcessOptions holder_request;
  holder_request.program = LOCK_HOLDER_PATH;
  holder_request.args = {home_.repositories() + "/plant.db", signal, "7000"};
  BackgroundProcess holder(holder_request);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(signal) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(signal)) << holder.Wait().err;

  std::vector<std::string> more = {"Running late", "/debug"};
  Calvorn2Run run = RunCalvorn2(home_, Args("host1", "4", more));
  ProcessResult held = holder.Wait();
  EXPECT_EQ(held.exit_code, 0) << held.err;

  const std::string head = Reported("host1", "4", more, "Running late") + kSelectedHost1;
  const std::string busy =
      "SS5 TNGWV_Object_Update failed! rc1 = 29\n"
      "SS6 Native error, update object {5 : database is locked}\n";
  const std::string tail = std::string(kUpdatedHost1) + kAllReleased;
  const std::string& out = run.process.out;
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
  EXPECT_GE(run.seconds, 5.0 * waits);
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.exit_code, 0);
  ExpectUpdated("host1", 4, 17);
}

TEST_F(Calvorn2RepositoryTest, ConcurrentRunsLoseNothing) {
  struct Expected {
    int severity;
    int status_no;
  };
  std::vector<std::unique_ptr<BackgroundProcess>> runs;
  std::vector<Expected> expected;
  for (int i = 1; i <= kObjects; ++i) {
    int severity = i % 7 == 1 ? 0 : i % 7;  // 1 would leave the colour as it is
    bool with_text = i % 2 == 0;
    std::vector<std::string> more;
    if (with_text) more.push_back(i % 4 == 0 ? "Down" : "Running late");
    runs.push_back(std::make_unique<BackgroundProcess>(
        Calvorn2Request(home_, Args(ObjectName(i), std::to_string(severity), more), "")));
    int status_before = Show(ObjectName(i))["status_no"].get<int>();
    expected.push_back({severity, with_text ? (i % 4 == 0 ? 3 : 17) : status_before});
  }
  for (int i = 1; i <= kObjects; ++i) {
    SCOPED_TRACE(ObjectName(i));
    ProcessResult result = runs[i - 1]->Wait();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
  }
  for (int i = 1; i <= kObjects; ++i) {
    ExpectUpdated(ObjectName(i), expected[i - 1].severity, expected[i - 1].status_no);
  }
  int updates = 0;
  for (const std::string& line : TakeJournal(home_)) {
    if (line.rfind("TNGWV_Object_Update(", 0) == 0 &&
        line.find(") = 0 -> 1") != std::string::npos) {
      ++updates;
    }
  }
  EXPECT_EQ(updates, kObjects);
}

}  // namespace
}  // namespace cawv::test
