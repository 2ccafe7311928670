// Wrenfold run as the installer runs it. No repository exists in these
// homes, so an unscripted sign-on fails with CAWV_E_NO_REPOSITORY (6);
// CAWVAPI_FAULTS scripts the other outcomes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wrenfold_runner.h"

namespace cawv::test {
namespace {

// Checks Wrenfold from the outside, through its standard output, standard error, exit code and the
// journal of its client library calls. Four of the tests are tables of Case rows that RunCases
// runs one by one through RunWrenfold and ExpectRun; a row scripts the call outcomes and states
// the whole expected result. The test of message order builds its process by hand, because it
// needs the journal in the output stream. Together the tables pin down how the arguments are read,
// how call results become an exit code, and which lengths are refused. Comparisons are exact, so
// changing a single message in Wrenfold means changing the rows that expect it.
struct Case {
  const char* name;
  // Without the program name: args[0] is what the echo shows as argv[1].
  std::vector<std::string> args;
  std::string faults;                // CAWVAPI_FAULTS; empty: unset
  std::optional<std::string> input;  // standard input; none: /dev/null
  // Compared in full, so an empty string demands a silent run.
  std::string out;
  int exit_code;
  // Calls in the order made, without newlines, which JoinLines adds. An empty list matches a run
  // that made no call, since RunWrenfold turns a missing journal file into an empty string.
  std::vector<std::string> journal;
};

// The 0 is the return code, and "handle" makes the call fill in its handle as well: the journal
// then shows "0 -> 2 [injected]". Without that suffix it shows "0 -> 0 [injected]", and Wrenfold
// makes no disconnect call.
const char kSignOnWorks[] = "Repository_ConnectAndSignOn:1=0:handle";

// ExpectRun uses only non-fatal checks, so a failing row does not keep later rows from running.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Rows share the same check lines, so without this trace a failure would not tell which row it
    // came from.
    SCOPED_TRACE(c.name);
    // Made anew for each row, so neither a journal nor a repository directory carries over from
    // the row before.
    TempDir home;
    WrenfoldRun run = RunWrenfold(home, c.args, c.faults, c.input);
    ExpectRun(run, c.out, c.exit_code, c.journal);
  }
}

// The usage text goes with exit code 1 and an empty journal: the argument count is checked before
// the kernel is started. A lone "/debug" is counted like any other argument and brings neither an
// echo nor the closing debug lines.
TEST(WrenfoldTest, UsageForFewerThanTwoArgumentsCallsNothing) {
  RunCases({
      {"no arguments", {}, "", "x\n", kWrenfoldUsage, 1, {}},
      {"no arguments, standard input at its end", {}, "", std::nullopt, kWrenfoldUsage, 1, {}},
      {"one argument", {"demo"}, "", "x\n", kWrenfoldUsage, 1, {}},
      {"one argument, the switch", {"/debug"}, "", "x\n", kWrenfoldUsage, 1, {}},
      {"one argument, while a sign-on would work",
       {"demo"},
       kSignOnWorks,
       "x\n",
       kWrenfoldUsage,
       1,
       {}},
  });
}

// The switch is matched whole and without regard to case. In third place it means an empty
// password, even when a fourth argument follows; anything else there is the password. Debug mode
// is decided by the fourth argument if there is one, otherwise by the third: "/debug" then
// "verbose" is silent with an empty password, while "/DEBUGX" then "/debug" is a password in debug
// mode.
TEST(WrenfoldTest, ArgumentsThreeAndFourDecidePasswordAndDebugMode) {
  // What debug mode prints after the echo when the sign-on to demo works and is disconnected
  // again.
  const std::string kSignedOnEnd =
      "Starting the Kernel\nDisconnected from repository demo.\n" + DebugEnd(0);
  // The echo masks a password with one star per character, so "S3cRet" gives six, while the
  // journal shows "***" for a password of whatever length and "" for an empty one. The journal
  // column thus tells whether the third argument was taken as a password. A recognised switch is
  // echoed in lower case, but from the fifth argument on the text is unchanged, including bytes
  // outside ASCII.
  RunCases({
      {"repository and user ID only: empty password, silent",
       {"demo", "alice"},
       kSignOnWorks,
       "x\n",
       "",
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"repository and user ID only: the sign-on alone gives the exit code",
       {"demo", "alice"},
       "",
       "x\n",
       "",
       1,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "6 -> 0")}},
      {"arguments 1 and 2 are neither switches nor lower-cased",
       {"/DEBUG", "/Debug"},
       "",
       "x\n",
       "",
       1,
       {kKernelStarted, SignOn("/DEBUG", "/Debug", kEmpty, "6 -> 0")}},
      {"third argument the switch in capitals",
       {"demo", "alice", "/DEBUG"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"password, then the switch in mixed case",
       {"demo", "alice", "S3cRet", "/Debug"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "******", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"the switch third, another text fourth: silent, empty password",
       {"demo", "alice", "/debug", "verbose"},
       kSignOnWorks,
       "x\n",
       "",
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"the switch third and fourth",
       {"demo", "alice", "/Debug", "/DEBUG"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "/debug", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"near misses of the switch: a password and no debug mode",
       {"demo", "alice", "-debug", "/debug "},
       kSignOnWorks,
       "x\n",
       "",
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"the switch with more after it is a password",
       {"demo", "alice", "/DEBUGX", "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "*******", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"an empty password argument",
       {"demo", "alice", "", "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"arguments from the fifth on are echoed as typed",
       {"demo", "alice", "pw", "/debug", "MiXeD", "/DEBUG", "\xC3\x84"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", "**", "/debug", "MiXeD", "/DEBUG", "\xC3\x84"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"the switch fifth has no effect",
       {"demo", "alice", "pw", "quiet", "/debug"},
       kSignOnWorks,
       "x\n",
       "",
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"debug mode with standard input at its end",
       {"demo", "alice", "/debug"},
       kSignOnWorks,
       "",
       Echo({"demo", "alice", "/debug"}) + kSignedOnEnd,
       0,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
  });
}

// Two separate rules meet here. The exit code is 0 only if kernel start and sign-on both return 0;
// codes 5, 6, 7 and -1 all become 1. Whether to disconnect depends on the repository handle alone,
// not on the sign-on's code. A failed kernel start ends the run before the sign-on, even if it
// filled its handle.
TEST(WrenfoldTest, OutcomeOfEachRepositoryCall) {
  // Six stars for the six characters of "secret".
  const std::string kEcho = Echo({"demo", "alice", "******", "/debug"});
  const std::vector<std::string> kArgs = {"demo", "alice", "secret", "/debug"};
  // kArgs without the switch, so the same calls are expected but no output.
  const std::vector<std::string> kQuietArgs = {"demo", "alice", "secret"};
  // As a trace, "Repository_ConnectAndSignOn:1=7:handle" is journalled as "7 -> 2 [injected]". The
  // 7 gives the wc_rc= 7 message and exit code 1, and handle 2 is then passed to the disconnect.
  // With no fault the sign-on gives "6 -> 0", and no disconnect follows. A comma separates two
  // faults in one string.
  RunCases({
      {"kernel start fails in debug mode",
       kArgs,
       "Kernel_Start:1=5",
       "x\n",
       kEcho + "Starting the Kernel\nError starting kernel\n" + DebugEnd(1),
       1,
       {R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 5 -> 0 [injected])"}},
      {"kernel start fails outside debug mode",
       kQuietArgs,
       "Kernel_Start:1=5",
       "x\n",
       "",
       1,
       {R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 5 -> 0 [injected])"}},
      {"kernel start fails but fills its handle: its return code decides",
       kArgs,
       "Kernel_Start:1=5:handle",
       "x\n",
       kEcho + "Starting the Kernel\nError starting kernel\n" + DebugEnd(1),
       1,
       {R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 5 -> 1 [injected])"}},
      {"sign-on succeeds in debug mode",
       kArgs,
       kSignOnWorks,
       "x\n",
       kEcho + "Starting the Kernel\nDisconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"sign-on succeeds but leaves no handle: nothing to disconnect",
       kArgs,
       "Repository_ConnectAndSignOn:1=0",
       "x\n",
       kEcho + "Starting the Kernel\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 0 [injected]")}},
      {"sign-on fails in debug mode",
       kArgs,
       "",
       "x\n",
       kEcho + "Starting the Kernel\n" +
           "Error logging to demo as UserID alice with Password ******; wc_rc= 6\n" + DebugEnd(1),
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "6 -> 0")}},
      {"sign-on fails with a negative code",
       kArgs,
       "Repository_ConnectAndSignOn:1=-1",
       "x\n",
       kEcho + "Starting the Kernel\n" +
           "Error logging to demo as UserID alice with Password ******; wc_rc= -1\n" + DebugEnd(1),
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "-1 -> 0 [injected]")}},
      {"sign-on fails but fills a handle: still disconnected",
       kArgs,
       "Repository_ConnectAndSignOn:1=7:handle",
       "x\n",
       kEcho + "Starting the Kernel\n" +
           "Error logging to demo as UserID alice with Password ******; wc_rc= 7\n" +
           "Disconnected from repository demo.\n" + DebugEnd(1),
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "7 -> 2 [injected]"), kDisconnected}},
      {"sign-on fails but fills a handle, outside debug mode",
       kQuietArgs,
       "Repository_ConnectAndSignOn:1=7:handle",
       "x\n",
       "",
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "7 -> 2 [injected]"), kDisconnected}},
      {"disconnect fails: reported as done, exit code from the sign-on",
       kArgs,
       "Repository_ConnectAndSignOn:1=0:handle,Repository_Disconnect:1=2",
       "x\n",
       kEcho + "Starting the Kernel\nDisconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"),
        "TNGWV_Repository_Disconnect(&2) = 2 -> 0 [injected]"}},
  });
}

// With the journal written into standard output, the order of the lines
// shows that each message is out before the next call is made.
TEST(WrenfoldTest, EachMessageIsShownBeforeTheNextStep) {
  // RunWrenfold is not used because it always sends the journal to a file in the home directory.
  TempDir home;
  ProcessOptions options;
  options.program = WRENFOLD_PATH;
  options.args = {"demo", "alice", "secret", "/debug"};
  options.env["CAWVAPI_HOME"] = home.path();
  // The library's lines and Wrenfold's own messages land in one captured stream. A message still
  // held in a buffer when the next call is made would come out after that call's journal line and
  // fail the comparison.
  options.env["CAWVAPI_JOURNAL"] = "/dev/stdout";
  // A failing sign-on that still fills its handle takes one run through both the error message and
  // the disconnect.
  options.env["CAWVAPI_FAULTS"] = "Repository_ConnectAndSignOn:1=7:handle";
  options.stdin_data = "x\n";
  ProcessResult result = RunProcess(options);
  // The sign-on error must stand before the disconnect's journal line, and "Disconnected from
  // repository demo." after it.
  EXPECT_EQ(result.out,
            Echo({"demo", "alice", "******", "/debug"}) + "Starting the Kernel\n" + kKernelStarted +
                "\n" + SignOn("demo", "alice", kMasked, "7 -> 2 [injected]") + "\n" +
                "Error logging to demo as UserID alice with Password ******; wc_rc= 7\n" +
                kDisconnected + "\n" + "Disconnected from repository demo.\n" + DebugEnd(1));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
}

// The limits are 29 characters for the repository name and 127 each for user ID and password. One
// character more gives exit code 1 with an empty journal, so not even the kernel is started. Debug
// mode still echoes the arguments in full first, then names each one that is too long; outside
// debug mode the refusal is silent.
TEST(WrenfoldTest, OverlongArgumentsAreRefusedNotCut) {
  // Pairs at the limit and one past it, so that an off-by-one in either direction fails a row.
  const std::string kName29(29, 'r');
  const std::string kName30(30, 'r');
  const std::string kUser127(127, 'u');
  const std::string kUser128(128, 'u');
  const std::string kPassword127(127, 'P');
  const std::string kPassword128(128, 'P');
  // Masks as long as the passwords, which shows that the echo is not shortened either.
  const std::string kStars127(127, '*');
  const std::string kStars128(128, '*');
  // Refused rows also script a working sign-on. Without it, exit code 1 could come from the failed
  // sign-on as well; with it, only the length check explains the result. The last row shows that
  // an argument after the switch has no limit of 127, as 300 characters pass.
  RunCases({
      {"repository name of 29 characters",
       {kName29, "alice", "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({kName29, "alice", "/debug"}) + "Starting the Kernel\n" +
           "Disconnected from repository " + kName29 + ".\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn(kName29, "alice", kEmpty, "0 -> 2 [injected]"), kDisconnected}},
      {"user ID and password of 127 characters",
       {"demo", kUser127, kPassword127},
       kSignOnWorks,
       "x\n",
       "",
       0,
       {kKernelStarted, SignOn("demo", kUser127, kMasked, "0 -> 2 [injected]"), kDisconnected}},
      {"repository name of 30 characters, outside debug mode",
       {kName30, "alice"},
       kSignOnWorks,
       "x\n",
       "",
       1,
       {}},
      {"repository name of 30 characters in debug mode",
       {kName30, "alice", "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({kName30, "alice", "/debug"}) + "Argument 1 is longer than 29 characters\n" +
           DebugEnd(1),
       1,
       {}},
      {"user ID of 128 characters in debug mode",
       {"demo", kUser128, "pw", "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", kUser128, "**", "/debug"}) + "Argument 2 is longer than 127 characters\n" +
           DebugEnd(1),
       1,
       {}},
      {"password of 128 characters in debug mode, masked in full",
       {"demo", "alice", kPassword128, "/debug"},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", kStars128, "/debug"}) + "Argument 3 is longer than 127 characters\n" +
           DebugEnd(1),
       1,
       {}},
      {"password of 128 characters, outside debug mode",
       {"demo", "alice", kPassword128},
       kSignOnWorks,
       "x\n",
       "",
       1,
       {}},
      {"every argument too long, each reported in order",
       {kName30, kUser128, kPassword128, "/debug"},
       kSignOnWorks,
       "",
       Echo({kName30, kUser128, kStars128, "/debug"}) +
           "Argument 1 is longer than 29 characters\n" +
           "Argument 2 is longer than 127 characters\n" +
           "Argument 3 is longer than 127 characters\n" + DebugEnd(1),
       1,
       {}},
      {"a long argument after the switch is no reason to refuse",
       {"demo", "alice", kPassword127, "/debug", std::string(300, 'x')},
       kSignOnWorks,
       "x\n",
       Echo({"demo", "alice", kStars127, "/debug", std::string(300, 'x')}) +
           "Starting the Kernel\nDisconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2 [injected]"), kDisconnected}},
  });
}

}  // namespace
}  // namespace cawv::test
