// Wrenfold.exe under wine against our own CAWVAPI.dll, which knows no
// repository: an unscripted sign-on fails with CAWV_E_NO_REPOSITORY (6), and
// CAWVAPI_FAULTS scripts the other outcomes. Standard output is a text-mode
// stream of the Windows C runtime, so every line ends in "\r\n"; the journal
// is written in binary by the library and keeps "\n".
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "interactive_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "wine_runner.h"

namespace cawv::test {
namespace {

using std::chrono::milliseconds;

const char kWrenfoldUsage[] =
    "Wrenfold checks the parameters passed from InstallShield are valid\n"
    "\n"
    "Usage Wrenfold Repository UserID Passwor\n"
    "Returns: 1 if Wrenfold could not connect to TNG repository\n"
    "         0 if Wrenfold connected successfully to TNG respository\n";
// Ends a debug run's output; a usage run waits for a key too, yet expects no such line.
const char kPressAnyKey[] = "Press any key to continue\n";
// The value after "=" is the result the sign-on is made to return, and "handle" makes it hand out
// a handle as well.
const char kSignOnWorks[] = "Repository_ConnectAndSignOn:1=0:handle";
// Journal lines end in the result and then the handle: the kernel gets 1, the sign-on takes that 1
// and gets 2, and the disconnect is given 2 and leaves 0.
const char kKernelStarted[] = R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 0 -> 1)";
const char kDisconnected[] = "TNGWV_Repository_Disconnect(&2) = 0 -> 0";

std::string DebugEnd(int result) {
  return "Wrenfold returned " + std::to_string(result) + "\n" + kPressAnyKey;
}

// The journal goes to `home` under its Windows path, as the DLL writes it; the tests read it back
// by the Unix path.
WineRequest WrenfoldRequest(const TempDir& home, const std::vector<std::string>& args,
                            const std::string& faults) {
  WineRequest request;
  request.tool = "Wrenfold";
  request.args = args;
  request.env["CAWVAPI_JOURNAL"] = WindowsPath(home.Join("journal.log"));
  if (!faults.empty()) request.env["CAWVAPI_FAULTS"] = faults;
  request.cwd = home.path();
  return request;
}

TEST(WrenfoldWineTest, RunsEndAsTheInstallerExpects) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string faults;
    std::string out;  // with "\n"; the tool writes "\r\n"
    int exit_code;
    // The calls in the order expected; empty also matches a run that made no journal file.
    std::vector<std::string> journal;
  };
  // The password is masked in the echo, and the switch is expected in lower case even where
  // "/DEBUG" was passed, so both spellings share this text.
  const std::string kSignOnDebug = "argv[1]=demo\nargv[2]=alice\nargv[3]=******\nargv[4]=/debug\n";
  // The one-argument case scripts a working sign-on, so that its empty journal shows the arguments
  // alone stopped the run. A third argument of /debug is the switch and not a password, hence the
  // empty password in the case with result 7. There handle 2 was handed out all the same, so a
  // disconnect must follow; with result 6 the handle is 0 and none does.
  const Case cases[] = {
      {"no arguments: usage, nothing called", {}, "", kWrenfoldUsage, 1, {}},
      {"one argument: usage, nothing called", {"demo"}, kSignOnWorks, kWrenfoldUsage, 1, {}},
      {"sign-on works, silent",
       {"demo", "alice", "S3cRet"},
       kSignOnWorks,
       "",
       0,
       {kKernelStarted,
        R"(TNGWV_Repository_ConnectAndSignOn(1, "demo", &0, "alice", "***") = 0 -> 2 [injected])",
        kDisconnected}},
      {"sign-on works, debug mode",
       {"demo", "alice", "S3cRet", "/DEBUG"},
       kSignOnWorks,
       kSignOnDebug + "Starting the Kernel\nDisconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted,
        R"(TNGWV_Repository_ConnectAndSignOn(1, "demo", &0, "alice", "***") = 0 -> 2 [injected])",
        kDisconnected}},
      {"no such repository, debug mode",
       {"demo", "alice", "S3cRet", "/debug"},
       "",
       kSignOnDebug +
           "Starting the Kernel\n"
           "Error logging to demo as UserID alice with Password ******; wc_rc= 6\n" +
           DebugEnd(1),
       1,
       {kKernelStarted,
        R"(TNGWV_Repository_ConnectAndSignOn(1, "demo", &0, "alice", "***") = 6 -> 0)"}},
      {"a failed sign-on that left a connection is still closed",
       {"demo", "alice", "/debug"},
       "Repository_ConnectAndSignOn:1=7:handle",
       "argv[1]=demo\nargv[2]=alice\nargv[3]=/debug\nStarting the Kernel\n"
       "Error logging to demo as UserID alice with Password ; wc_rc= 7\n"
       "Disconnected from repository demo.\n" +
           DebugEnd(1),
       1,
       {kKernelStarted,
        R"(TNGWV_Repository_ConnectAndSignOn(1, "demo", &0, "alice", "") = 7 -> 2 [injected])",
        kDisconnected}},
      {"the kernel does not start",
       {"demo", "alice", "/debug"},
       "Kernel_Start:1=5",
       "argv[1]=demo\nargv[2]=alice\nargv[3]=/debug\nStarting the Kernel\n"
       "Error starting kernel\n" +
           DebugEnd(1),
       1,
       {R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 5 -> 0 [injected])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no journal lines carry over from the one before.
    TempDir home;
    WineRequest request = WrenfoldRequest(home, c.args, c.faults);
    // The key that usage and debug runs wait for; silent runs are given it as well.
    request.stdin_data = "x\n";
    ProcessResult result = RunUnderWine(request);
    EXPECT_EQ(result.out, Crlf(c.out));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(ReadFile(home.Join("journal.log")).value_or(""), JoinLines(c.journal));
  }
}

// The library's own complaint goes to the tool's standard error, where a
// mistyped script cannot pass unnoticed.
TEST(WrenfoldWineTest, MalformedFaultScriptIsReportedOnStandardError) {
  TempDir home;
  // The "x" stands where the valid scripts have a number. Without /debug, nothing is expected on
  // standard output.
  ProcessResult result = RunUnderWine(WrenfoldRequest(home, {"demo", "alice"}, "Kernel_Start:x=0"));
  EXPECT_EQ(result.out, "");
  // rfind from position 0 tests for a prefix; what follows the last colon is not compared.
  EXPECT_EQ(
      result.err.rfind("cawvapi: CAWVAPI_FAULTS is malformed, so every operation returns 1: ", 0),
      0u)
      << result.err;
  EXPECT_EQ(result.exit_code, 1);
  // The kernel start returns 1 like every other operation now, so the run ends before any sign-on;
  // the line bears no [injected] mark.
  EXPECT_EQ(ReadFile(home.Join("journal.log")).value_or(""),
            JoinLines({R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 1 -> 0)"}));
}

// Whoever reads the report at the console ends the run: the tool holds
// until a key comes, and then exits with the outcome it had.
TEST(WrenfoldWineTest, WaitsForAKeyBeforeItEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out_before_key;
    int exit_code;
  };
  const Case cases[] = {
      {"usage", {}, kWrenfoldUsage, 1},
      {"debug mode",
       {"demo", "alice", "/debug"},
       "argv[1]=demo\nargv[2]=alice\nargv[3]=/debug\nStarting the Kernel\n"
       "Disconnected from repository demo.\n" +
           DebugEnd(0),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    InteractiveProcess tool(WineProcess(WrenfoldRequest(home, c.args, kSignOnWorks)));
    ASSERT_TRUE(tool.ReadUntil(Crlf(c.out_before_key), milliseconds(60000)));
    // No key has been sent yet, so a tool that ended by itself within 1.5 seconds fails here.
    EXPECT_TRUE(tool.StillRunningAfter(milliseconds(1500)));
    tool.Type("x");
    ProcessResult result = tool.Wait();
    // The same text as before the key: nothing more may be printed after it.
    EXPECT_EQ(result.out, Crlf(c.out_before_key));
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

}  // namespace
}  // namespace cawv::test
