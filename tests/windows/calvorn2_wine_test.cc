// Calvorn2.exe under wine against our own CAWVAPI.dll, which knows no
// repository: an unscripted sign-on fails with CAWV_E_NO_REPOSITORY (6), and
// CAWVAPI_FAULTS scripts the rest. Standard output and the log file are
// text-mode streams of the Windows C runtime, so every "\n" of a message
// reaches them as "\r\n"; the journal keeps "\n". The log file's place
// follows Windows paths: TMP, then C:\VELM\Log, then the root of the
// current drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wine_runner.h"

namespace cawv::test {
namespace {

namespace fs = std::filesystem;

const char kCalvornUsage[] =
    "\nCalvorn2 Repository Class UserID Password ObjName Severity\n"
    "         [Status_Text] [/debug] [/log] [/retry=x]\n\n"
    "where:\n"
    "         x = 1 to 10; default = 3\n\n";

// Connects through a scripted sign-on and looks up "Running late" as 17.
const char kConnectedFaults[] =
    "Repository_ConnectAndSignOn:1=0:handle,StatusText_GetStatusNumber:1=0:out=17";

// The directories of one run, inside one scratch directory.
class Home {
 public:
  Home() { fs::create_directory(tmp()); }
  const TempDir& dir() const { return dir_; }
  std::string tmp() const { return dir_.Join("tmp"); }
  std::string journal() const { return dir_.Join("journal.log"); }

 private:
  TempDir dir_;
};

struct ToolRun {
  ProcessResult process;
  double seconds = 0;
};

WineRequest Calvorn2Request(const Home& home, const std::vector<std::string>& args,
                            const std::string& faults) {
  WineRequest request;
  request.tool = "Calvorn2";
  request.args = args;
  request.env["TMP"] = WindowsPath(home.tmp());
  request.env["CAWVAPI_JOURNAL"] = WindowsPath(home.journal());
  if (!faults.empty()) request.env["CAWVAPI_FAULTS"] = faults;
  request.cwd = home.dir().path();
  return request;
}

ToolRun RunCalvorn2(const WineRequest& request) {
  auto start = std::chrono::steady_clock::now();
  ToolRun run;
  run.process = RunUnderWine(request);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

std::vector<std::string> Args(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"plant", "Host", "alice", "secret", "host1", "5"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The argument echo of Args(more), the password masked.
std::string Echo(const std::vector<std::string>& more = {}) {
  std::string echo = "Calvorn2 plant Host alice ****** host1 5 ";
  for (const std::string& arg : more) echo += arg + " ";
  return echo + "\n\n";
}

std::string Report(const std::string& status_text = "", int retries = 3) {
  return "function DisplayParsedParams: \n"
         "    sRepository=plant\n"
         "    sClass=Host\n"
         "    sUserID=alice\n"
         "    sPassword=******\n"
         "    sObjectName=host1\n"
         "    lStatusNo=5\n"
         "    sStatus_Text=" +
         status_text + "\n    retries=" + std::to_string(retries) + "\n";
}

// The trace of an unscripted run: there is no repository to sign on to.
std::string NoRepositoryTrace(const std::vector<std::string>& more) {
  return Echo(more) + Report() +
         "TNGWV_Repository_ConnectAndSignOn Fails! rc = 6\n"
         "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n";
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Calvorn2WineTest, RejectedCommandLinesShowTheUsageText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // "{tmp}" stands for TMP's Windows path
    std::string log;  // the content of CalvornLog2; "" when there is none
  };
  const std::vector<std::string> kFive = {"plant", "Host", "alice", "secret", "host1"};
  const Case cases[] = {
      {"no arguments", {}, kCalvornUsage, ""},
      {"five values", kFive, std::string(kCalvornUsage) + "Calvorn2 is aborting\n", ""},
      {"five values and /log",
       {"plant", "Host", "alice", "secret", "host1", "/log"},
       "Tmp file {tmp}\\CalvornLog2\n" + std::string(kCalvornUsage),
       "Calvorn2 plant Host alice ****** host1 /log \n\n"
       "Calvorn2 aborted - invalid parameter(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    ToolRun run = RunCalvorn2(Calvorn2Request(home, c.args, ""));
    std::string out = c.out;
    std::size_t at = out.find("{tmp}");
    if (at != std::string::npos) out.replace(at, 5, WindowsPath(home.tmp()));
    EXPECT_EQ(run.process.out, Crlf(out));
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 1);
    EXPECT_FALSE(fs::exists(home.journal())) << "the library was called";
    if (c.log.empty()) {
      EXPECT_EQ(Entries(home.tmp()), std::vector<std::string>());
    } else {
      EXPECT_EQ(ReadFile(home.tmp() + "/CalvornLog2").value_or("<none>"), Crlf(c.log));
    }
  }
}

// The whole road of an update, with one busy answer on the way: the console
// and the log get the same trace, the library the calls in their order.
TEST(Calvorn2WineTest, UpdateTracedToConsoleAndLogWithAPauseForTheBusyRepository) {
  Home home;
  const std::vector<std::string> more = {"Running late", "/debug", "/log"};
  ToolRun run = RunCalvorn2(Calvorn2Request(
      home, Args(more),
      std::string(kConnectedFaults) + ",Object_Update:1=29,Object_Update:2=0:out=1"));

  const std::string trace =
      Echo(more) + Report("Running late") +
      "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n"
      "calling function SelectOurObject sClass=Host sObjectName=host1 "
      "SeverityCode=5\n"
      "function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=5 "
      "pszStatus_text=Running late\n"
      "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n"
      "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
      "function UpdateStatus pszStatus_Text is not NULL\n"
      "Status text 'Running late' has status number 17\n"
      "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n"
      "SS5 TNGWV_Object_Update failed! rc1 = 29\n"
      "SS6 Native error, update object {0 : not an error}\n"
      "SS5 TNGWV_Object_Update worked! rc = 0\n"
      "\nClass Host (StatusCode=5 Icon=Critical Red) updated successfully.\n\n"
      "SS10 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
      "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n"
      "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 0\n"
      "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n"
      "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n"
      "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n";
  const std::string log_name = WindowsPath(home.tmp()) + "\\CalvornLog2";
  EXPECT_EQ(run.process.out, Crlf("Tmp file " + log_name + "\n" + trace));
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(ReadFile(home.tmp() + "/CalvornLog2").value_or("<none>"), Crlf(trace));
  EXPECT_EQ(
      ReadFile(home.journal()).value_or("<none>"),
      JoinLines({
          R"(TNGWV_Kernel_Start("Calvorn0", &0, 0) = 0 -> 1)",
          R"(TNGWV_Repository_ConnectAndSignOn(1, "plant", &0, "alice", "***") = 0 -> 2 [injected])",
          "TNGWV_ObjectCriteria_Allocate(&0, 1) = 0 -> 3",
          R"(TNGWV_ObjectCriteria_Add(3, "name", 0, 6, "host1", 0, 1) = 0)",
          "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 0 -> 4",
          R"(TNGWV_ObjectPropertyList_Add(4, "severity", 1, 4, 5, 0) = 0)",
          R"(TNGWV_StatusText_GetStatusNumber(2, "Running late", &, 1) = 0 -> 17 [injected])",
          R"(TNGWV_ObjectPropertyList_Add(4, "status_no", 1, 4, 17, 0) = 0)",
          R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 29 -> 0 [injected])",
          R"(TNGWV_Repository_GetNativeError(2, buf, 256, &) = 0 -> 0 "not an error")",
          R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 0 -> 1 [injected])",
          "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0",
          "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5",
          "TNGWV_ObjectCriteria_Clear(3) = 0",
          "TNGWV_ObjectPropertyList_Free(&5) = 0 -> 0",
          "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0",
          "TNGWV_Repository_Disconnect(&2) = 0 -> 0",
          "TNGWV_Kernel_Stop(&1) = 0 -> 0",
      }));
  // Sleep(5000) before the second attempt.
  EXPECT_GE(run.seconds, 5.0);
}

TEST(Calvorn2WineTest, EachFailureEndsWithItsExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> more;  // after the six values, "/debug" last
    std::string faults;
    std::string after_report;  // the trace after the parameter report
    int retries;
    int exit_code;
    double least_seconds;  // the pauses the run must have made
  };
  const Case cases[] = {
      {"no kernel context after two attempts",
       {"/retry=1"},
       "Kernel_Start:*=5",
       "Trying - TNGWV_Kernel_Start Fails! context name = Calvorn0 rc = 5\n"
       "Retrying - TNGWV_Kernel_Start Fails! context name = Calvorn1 rc = 5\n"
       "TNGWV_Kernel_Start Fails! rc = 5\n",
       1,
       2,
       1.0},
      {"no repository to sign on to",
       {},
       "",
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 6\n"
       "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n",
       3,
       3,
       0},
      {"no criteria set",
       {},
       std::string(kConnectedFaults) + ",ObjectCriteria_Allocate:1=4",
       "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n"
       "SS1 TNGWV_ObjectCriteria_Allocate fails! rc = 4\n"
       "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n"
       "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n",
       3,
       4,
       0},
      {"the update fails for good",
       {},
       std::string(kConnectedFaults) + ",Object_Update:1=7",
       "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n"
       "calling function SelectOurObject sClass=Host sObjectName=host1 SeverityCode=5\n"
       "function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=5 pszStatus_text=\n"
       "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n"
       "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
       "function UpdateStatus pszStatus_Text is NULL\n"
       "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n"
       "SS5 TNGWV_Object_Update failed! rc1 = 7\n"
       "SS6 Error, object update failed rc1 = 7\n"
       "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n"
       "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 0\n"
       "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n"
       "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n"
       "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n",
       3,
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    std::vector<std::string> more = c.more;
    more.push_back("/debug");
    ToolRun run = RunCalvorn2(Calvorn2Request(home, Args(more), c.faults));
    EXPECT_EQ(run.process.out, Crlf(Echo(more) + Report("", c.retries) + c.after_report));
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, c.exit_code);
    EXPECT_GE(run.seconds, c.least_seconds);
  }
}

// The name rule on Windows paths, as TMP gives them: used as written apart
// from double quotes, one separator, and the first number from 2 that no
// entry of any kind has.
TEST(Calvorn2WineTest, LogFileNamesFollowTmp) {
  struct Case {
    const char* name;
    const char* variable;              // the name TMP is given under
    std::string tmp;                   // "{tmp}" stands for the Windows path of home.tmp()
    std::vector<std::string> present;  // entries of home.tmp() before the run; "/" ends a directory
    std::string log;                   // the name announced, "{tmp}" as above
    std::string made;                  // the file that must hold the trace, in home.tmp(); "" none
  };
  const Case cases[] = {
      {"a directory", "TMP", "{tmp}", {}, "{tmp}\\CalvornLog2", "CalvornLog2"},
      {"the name in lower case", "tmp", "{tmp}", {}, "{tmp}\\CalvornLog2", "CalvornLog2"},
      {"in double quotes", "TMP", "\"{tmp}\"", {}, "{tmp}\\CalvornLog2", "CalvornLog2"},
      {"a trailing backslash", "TMP", "{tmp}\\", {}, "{tmp}\\CalvornLog2", "CalvornLog2"},
      {"slashes", "TMP", "{slashed}/", {}, "{slashed}/CalvornLog2", "CalvornLog2"},
      {"CalvornLog2 to CalvornLog9 taken",
       "TMP",
       "{tmp}",
       {"CalvornLog2", "CalvornLog3", "CalvornLog4", "CalvornLog5", "CalvornLog6", "CalvornLog7",
        "CalvornLog8", "CalvornLog9"},
       "{tmp}\\CalvornLog10",
       "CalvornLog10"},
      {"a gap at CalvornLog3",
       "TMP",
       "{tmp}",
       {"CalvornLog2", "CalvornLog4"},
       "{tmp}\\CalvornLog3",
       "CalvornLog3"},
      {"a directory takes a name too",
       "TMP",
       "{tmp}",
       {"CalvornLog2/"},
       "{tmp}\\CalvornLog3",
       "CalvornLog3"},
      {"a file: chosen all the same, and the open fails",
       "TMP",
       "{tmp}\\file",
       {"file"},
       "{tmp}\\file\\CalvornLog2",
       ""},
  };
  const std::vector<std::string> more = {"/log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    for (const std::string& entry : c.present) {
      if (entry.back() == '/') {
        fs::create_directory(home.tmp() + "/" + entry);
      } else {
        ASSERT_TRUE(std::ofstream(home.tmp() + "/" + entry).good());
      }
    }
    auto fill = [&](std::string text) {
      std::size_t at;
      while ((at = text.find("{tmp}")) != std::string::npos) {
        text.replace(at, 5, WindowsPath(home.tmp()));
      }
      while ((at = text.find("{slashed}")) != std::string::npos) {
        text.replace(at, 9, "Z:" + home.tmp());
      }
      return text;
    };
    WineRequest request = Calvorn2Request(home, Args(more), "");
    request.env.erase("TMP");
    request.env[c.variable] = fill(c.tmp);
    std::vector<std::string> before = Entries(home.tmp());

    ToolRun run = RunCalvorn2(request);
    EXPECT_EQ(run.process.out, Crlf("Tmp file " + fill(c.log) + "\n"));
    EXPECT_EQ(run.process.exit_code, 3);
    std::vector<std::string> after = Entries(home.tmp());
    if (c.made.empty()) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(ReadFile(home.tmp() + "/" + c.made).value_or("<none>"),
                Crlf(NoRepositoryTrace(more)));
    }
  }
}

// A second "/log" makes a second file, above the first, and the trace goes
// there; the first stays empty.
TEST(Calvorn2WineTest, EachLogSwitchMakesANewFile) {
  Home home;
  const std::vector<std::string> more = {"/log", "/log"};
  ToolRun run = RunCalvorn2(Calvorn2Request(home, Args(more), ""));
  const std::string tmp = WindowsPath(home.tmp());
  EXPECT_EQ(run.process.out,
            Crlf("Tmp file " + tmp + "\\CalvornLog2\nTmp file " + tmp + "\\CalvornLog3\n"));
  EXPECT_EQ(ReadFile(home.tmp() + "/CalvornLog2").value_or("<none>"), "");
  EXPECT_EQ(ReadFile(home.tmp() + "/CalvornLog3").value_or("<none>"),
            Crlf(NoRepositoryTrace(more)));
}

// A candidate that Windows refuses to look at is skipped like one that
// exists, so in a directory that may not be read no name is ever made.
TEST(Calvorn2WineTest, NamesRefusedForLackOfAccessAreSkipped) {
  if (!CanRefuseLikeAUser()) GTEST_SKIP() << "running as root without setpriv";
  struct Case {
    const char* name;
    fs::perms mode;
    std::string out;
  };
  const Case cases[] = {
      {"readable", fs::perms::owner_all, "Tmp file {locked}\\CalvornLog2\n"},
      {"locked", fs::perms::none, "Did not create tmp file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    std::string locked = home.dir().Join("locked");
    fs::create_directory(locked);
    fs::permissions(locked, c.mode);
    WineRequest request = Calvorn2Request(home, Args({"/log"}), "");
    request.env["TMP"] = WindowsPath(locked);
    request.refused_like_a_user = true;
    ToolRun run = RunCalvorn2(request);
    fs::permissions(locked, fs::perms::owner_all);

    std::string out = c.out;
    std::size_t at = out.find("{locked}");
    if (at != std::string::npos) out.replace(at, 8, WindowsPath(locked));
    EXPECT_EQ(run.process.out, Crlf(out));
    EXPECT_EQ(run.process.exit_code, 3);
  }
}

// Without a usable TMP the log goes to C:\VELM\Log, and without that to the
// root of the current drive. Only this test uses those two places.
TEST(Calvorn2WineTest, WithoutTmpTheLogGoesToTheLogDirectoryOrTheDriveRoot) {
  const std::string velm = DriveCDir() + "/VELM";
  const std::string drive = DriveRDir();
  struct Case {
    const char* name;
    bool tmp_set;  // to a path that names nothing
    bool log_directory;
    std::string log;        // the name announced
    std::string made_unix;  // where the file is then, on the Unix side
  };
  const Case cases[] = {
      {"no TMP, the log directory there", false, true, "C:\\VELM\\Log\\CalvornLog2",
       velm + "/Log/CalvornLog2"},
      {"TMP names nothing, the log directory there", true, true, "C:\\VELM\\Log\\CalvornLog2",
       velm + "/Log/CalvornLog2"},
      {"no TMP, no log directory", false, false, "\\CalvornLog2", drive + "/CalvornLog2"},
      {"TMP names nothing, no log directory", true, false, "\\CalvornLog2", drive + "/CalvornLog2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(velm);
    fs::remove_all(drive);
    fs::create_directories(drive + "/work");
    if (c.log_directory) fs::create_directories(velm + "/Log");
    Home home;
    WineRequest request = Calvorn2Request(home, Args({"/log"}), "");
    request.env.erase("TMP");
    if (c.tmp_set) request.env["TMP"] = WindowsPath(home.dir().Join("none"));
    // The current drive is R:, the current directory R:\work.
    request.cwd = drive + "/work";

    ToolRun run = RunCalvorn2(request);
    EXPECT_EQ(run.process.out, Crlf("Tmp file " + c.log + "\n"));
    EXPECT_EQ(run.process.exit_code, 3);
    EXPECT_EQ(ReadFile(c.made_unix).value_or("<none>"), Crlf(NoRepositoryTrace({"/log"})));
  }
  fs::remove_all(velm);
  fs::remove_all(drive);
}

// The log is open from "/log" to the end of the run, and meanwhile other
// programs may open it for reading and writing; only one that would not
// share writing with the tool is turned away, until the tool has ended.
TEST(Calvorn2WineTest, TheOpenLogIsSharedForReadingAndWriting) {
  Home home;
  // The busy answer holds the run for 5 s with its log open.
  BackgroundProcess tool(WineProcess(Calvorn2Request(
      home, Args({"/log"}), std::string(kConnectedFaults) + ",Object_Update:1=29")));
  const std::string log = home.tmp() + "/CalvornLog2";
  for (int i = 0; i < 300 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(log));
  auto probe = [&](const char* sharing) {
    return RunProcess(WineProgram(CAWV_WINE_SHARE_PROBE, {sharing, WindowsPath(log)})).exit_code;
  };
  const int kSharingViolation = 32;
  EXPECT_EQ(probe("rw"), 0);
  EXPECT_EQ(probe("r"), kSharingViolation);
  ProcessResult result = tool.Wait();
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(probe("r"), 0);
}

}  // namespace
}  // namespace cawv::test
