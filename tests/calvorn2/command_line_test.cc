// The command line of Calvorn2 run as users type it. No repository exists
// here: every sign-on is scripted to fail with 7, so an accepted command line
// ends with exit code 3 right after its parameter report, and the journal
// shows what reached the client library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calvorn2_runner.h"

namespace cawv::test {
namespace {

// The 7 scripted here comes back in two expectations, as "rc = 7" in kSignOnFailedTail and as "=
// 7" in SignOnJournal; change all three together.
const char kSignOnFails[] = "Repository_ConnectAndSignOn:*=7";
// The program writes these lines as part of its trace, so they are expected on the console only
// with /debug and in the log file only with /log.
const char kSignOnFailedTail[] =
    "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n"
    "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n";

// The calls of an accepted command line, up to the scripted sign-on failure.
// The journal shows a password as "***", or "" when it is empty.
std::vector<std::string> SignOnJournal(const std::string& repository, const std::string& user_id,
                                       bool empty_password = false) {
  // Three calls are expected: start, the failed sign-on, and a stop that still follows the
  // failure. The two names are inserted between quotes as they are, without escaping.
  return {R"(TNGWV_Kernel_Start("Calvorn0", &0, 0) = 0 -> 1)",
          "TNGWV_Repository_ConnectAndSignOn(1, \"" + repository + "\", &0, \"" + user_id + "\", " +
              (empty_password ? "\"\"" : "\"***\"") + ") = 7 -> 0 [injected]",
          "TNGWV_Kernel_Stop(&1) = 0 -> 0"};
}

// Takes args by value, so extending a shared list such as `five` leaves the original unchanged for
// the next row.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Checks the whole output, not a part of it, so an extra or missing line fails. Standard error
// must stay empty, which also catches a sanitizer's report, and the signal is checked apart from
// the exit code so that a crash shows up as one.
void ExpectProcess(const Calvorn2Run& run, const std::string& out, int exit_code) {
  EXPECT_EQ(run.process.out, out);
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.term_signal, 0);
  EXPECT_EQ(run.process.exit_code, exit_code);
}

// The sign-on failure is scripted here as well, although no call is expected: a command line
// accepted by mistake would end with exit code 3 and a filled journal instead of exit code 1 and
// an empty one.
TEST(Calvorn2CommandLineTest, RejectedCommandLinesEndInTheUsageText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string argv0 = "Calvorn2";
  };
  const std::vector<std::string> five = {"plant", "Host", "alice", "secret", "host1"};
  // The std::string conversion is needed because two character arrays cannot be joined with +.
  const std::string kTracedEnd = std::string(kUsage) + kAbortTraced;
  const std::string kPlainEnd = std::string(kUsage) + kAbortPlain;
  // Puts value at position 6, the severity's place. The added /debug makes the echo visible, so
  // each row also shows that a refused value is echoed unchanged.
  auto severity = [&](const std::string& value) {
    return Case{"severity", With(five, {value, "/debug"}),
                Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", value, "/debug"}) +
                    kTracedEnd};
  };
  // The program name counts as a plain argument and switches do not, so six values make a plain
  // count of 7, the least that is accepted. With "/debug" as program name the count drops to 6 and
  // the line is refused. A leading /debug keeps the count at 7 but shifts the values: "alice" is
  // masked as the password and "host1" is read as the severity. Length rows go one past the limit:
  // 31 against 30, 247 against 246, 1000 against 999, and a 20-character /retry= switch against
  // 19.
  std::vector<Case> cases = {
      {"no arguments: the usage text alone", {}, kUsage},
      {"five values", five, kPlainEnd},
      {"five values and /debug: echo first, the abort traced", With(five, {"/debug"}),
       Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "/debug"}) + kTracedEnd},
      {"five values and switches of every kind, which do not count",
       With(five, {"/retry=2", "/debug", "/RETRY=4"}),
       Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "/retry=2", "/debug",
             "/RETRY=4"}) +
           kTracedEnd},
      {"a severity that is no number, without a trace", With(five, {"+5"}), kPlainEnd},
      {"/debug written first: the object name stands at the severity's place",
       {"/debug", "plant", "Host", "alice", "secret", "host1", "5"},
       Echo({"Calvorn2", "/debug", "plant", "Host", "*****", "secret", "host1", "5"}) + kTracedEnd},
      {"the program name is a switch as well, and does not count", PlainArgs(),
       Echo({"/debug", "plant", "Host", "alice", "******", "host1", "5"}) + kTracedEnd, "/debug"},
      {"a /retry= switch of 20 characters", With(PlainArgs(), {"/retry=0000000000007", "/debug"}),
       PlainEcho({"/retry=0000000000007", "/debug"}) + kTracedEnd},
      {"a /retry= switch of 20 characters, refused also before a later one",
       With(PlainArgs(), {"/RETRY=+000000000007", "/retry=1"}), kPlainEnd},
      {"a repository name of 31 characters",
       {std::string(31, 'r'), "Host", "alice", "secret", "host1", "5", "/debug"},
       Echo({"Calvorn2", std::string(31, 'r'), "Host", "alice", "******", "host1", "5", "/debug"}) +
           kTracedEnd},
      {"a class name of 31 characters",
       {"plant", std::string(31, 'C'), "alice", "secret", "host1", "5", "/debug"},
       Echo(
           {"Calvorn2", "plant", std::string(31, 'C'), "alice", "******", "host1", "5", "/debug"}) +
           kTracedEnd},
      {"a user ID of 31 characters",
       {"plant", "Host", std::string(31, 'u'), "secret", "host1", "5", "/debug"},
       Echo({"Calvorn2", "plant", "Host", std::string(31, 'u'), "******", "host1", "5", "/debug"}) +
           kTracedEnd},
      {"a password of 31 characters, its echo masked in full",
       {"plant", "Host", "alice", std::string(31, 'p'), "host1", "5", "/debug"},
       Echo({"Calvorn2", "plant", "Host", "alice", Stars(31), "host1", "5", "/debug"}) +
           kTracedEnd},
      {"an object name of 247 characters",
       {"plant", "Host", "alice", "secret", std::string(247, 'o'), "5", "/debug"},
       Echo(
           {"Calvorn2", "plant", "Host", "alice", "******", std::string(247, 'o'), "5", "/debug"}) +
           kTracedEnd},
      {"a status text of 1000 characters", With(PlainArgs(), {std::string(1000, 's'), "/debug"}),
       PlainEcho({std::string(1000, 's'), "/debug"}) + kTracedEnd},
      {"an over-long value without a trace", With(five, {std::string(247, 'o'), "5"}), kPlainEnd},
  };
  // These begin with something other than a digit, are empty, or exceed the range of a 32-bit int.
  // 2147483648 is one above the largest accepted value, 2147483647, which the next test covers.
  for (const char* value : {"+5", "-1", " 5", "", "abc", "99999999999", "2147483648"}) {
    cases.push_back(severity(value));
  }
  for (const Case& c : cases) {
    // The arguments are part of the trace because the severity rows all have the same name.
    SCOPED_TRACE(std::string(c.name) + " [" + JoinLines(c.args) + "]");
    // A new home for each case, so that the check of tmp() below sees only what this run created.
    Calvorn2Home home;
    Calvorn2Run run = RunCalvorn2(home, c.args, kSignOnFails, c.argv0);
    ExpectProcess(run, c.out, 1);
    EXPECT_EQ(JoinLines(run.journal), "") << "no repository call for a rejected command line";
    EXPECT_EQ(JoinLines(home.TmpEntries()), "");
  }
}

// Accepted lines run on into the scripted sign-on failure. The report shows how each argument was
// parsed, and the journal shows that the same repository and user ID reached the client library.
TEST(Calvorn2CommandLineTest, AcceptedCommandLinesAreEchoedAndReported) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string echo;
    Report report;
    std::string argv0 = "Calvorn2";
  };
  // Starts from the default Report, which matches PlainArgs(), so a row names only the fields that
  // differ.
  auto report = [](auto change) {
    Report r;
    change(r);
    return r;
  };
  // The severity is read from its leading digits and printed as a number: "5abc" is reported as 5
  // and "007" as 7. It needs a digit first, which is why " 5" and "+5" are in the rejected table.
  auto severity = [&](const std::string& value, const std::string& parsed) {
    std::vector<std::string> args = {"plant", "Host", "alice", "secret", "host1", value, "/debug"};
    return Case{"severity", args,
                Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", value, "/debug"}),
                report([&](Report& r) { r.status_no = parsed; })};
  };
  // The number is read after optional blanks and a sign, the sign is dropped and the result is
  // capped at 10: "-4" gives 4, "25" gives 10, and "-2147483648" gives 10 although its positive
  // value does not fit a 32-bit int. Text without leading digits gives 0, which is reported as 0.
  // The option stands after /debug, at position 8, so it is never in the status text's place.
  auto retry = [&](const std::string& option, int parsed) {
    return Case{"retry switch", With(PlainArgs(), {"/debug", option}),
                PlainEcho({"/debug", option}), report([&](Report& r) { r.retries = parsed; })};
  };
  // A status text is taken from position 7 only when the plain count is exactly 8 and the argument
  // there does not begin with "/". "Running" after six values gives 8 and is taken; a further
  // "extra" gives 9 and it is dropped. A switch inside the first six positions fills its field and
  // still acts as a switch, but lowers the count, so those rows need one more value: with /debug
  // as the user ID, "extra" brings the count to 7, enough to be accepted and too few for a status
  // text.
  std::vector<Case> cases = {
      {"six values and /debug", With(PlainArgs(), {"/debug"}), PlainEcho({"/debug"}), Report()},
      {"a status text with a blank at plain count 8", With(PlainArgs(), {"Running late", "/debug"}),
       PlainEcho({"Running late", "/debug"}),
       report([](Report& r) { r.status_text = "Running late"; })},
      {"seven values, /debug and /retry=1", With(PlainArgs(), {"Running", "/debug", "/retry=1"}),
       PlainEcho({"Running", "/debug", "/retry=1"}), report([](Report& r) {
         r.status_text = "Running";
         r.retries = 1;
       })},
      {"/debug at position 7 means no status text, and the text after it is ignored",
       With(PlainArgs(), {"/debug", "Running"}), PlainEcho({"/debug", "Running"}), Report()},
      {"eight values: plain count 9, no status text",
       With(PlainArgs(), {"Running", "extra", "/debug"}), PlainEcho({"Running", "extra", "/debug"}),
       Report()},
      {"look-alike switches are plain arguments beginning with /",
       With(PlainArgs(), {"/Log", "/debug"}), PlainEcho({"/Log", "/debug"}), Report()},
      {"/debug written first, and a digit at position 6",
       {"/debug", "plant", "Host", "alice", "secret", "9host", "5"},
       Echo({"Calvorn2", "/debug", "plant", "Host", "*****", "secret", "9host", "5"}),
       report([](Report& r) {
         // With /debug in front each value lands one field later than its usual place. "alice"
         // becomes the password, hence five stars, and "9host" becomes the severity, of which only
         // the leading 9 is kept. The final "5" is at position 7, but the plain count is 7, so it
         // is no status text.
         r.repository = "/debug";
         r.class_name = "plant";
         r.user_id = "Host";
         r.password_mask = "*****";
         r.object_name = "secret";
         r.status_no = "9";
       })},
      {"a switch at position 3 is the user ID and still a switch",
       {"plant", "Host", "/debug", "secret", "host1", "5", "extra"},
       Echo({"Calvorn2", "plant", "Host", "/debug", "******", "host1", "5", "extra"}),
       report([](Report& r) { r.user_id = "/debug"; })},
      {"the switch at the password's place is echoed masked",
       {"plant", "Host", "alice", "/debug", "host1", "5", "extra"},
       Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "5", "extra"}),
       Report()},
      {"the program name as /retry= switch", With(PlainArgs(), {"extra", "/debug"}),
       Echo({"/retry=2", "plant", "Host", "alice", "******", "host1", "5", "extra", "/debug"}),
       report([](Report& r) { r.retries = 2; }), "/retry=2"},
      {"a password of 30 characters",
       {"plant", "Host", "alice", std::string(30, 'p'), "host1", "5", "/debug"},
       Echo({"Calvorn2", "plant", "Host", "alice", Stars(30), "host1", "5", "/debug"}),
       report([](Report& r) { r.password_mask = Stars(30); })},
      {"every value as long as its field",
       {std::string(30, 'r'), std::string(30, 'C'), std::string(30, 'u'), std::string(30, 'p'),
        std::string(246, 'o'), "5", std::string(999, 's'), "/debug"},
       Echo({"Calvorn2", std::string(30, 'r'), std::string(30, 'C'), std::string(30, 'u'),
             Stars(30), std::string(246, 'o'), "5", std::string(999, 's'), "/debug"}),
       report([](Report& r) {
         // These are the longest accepted lengths; one character more in any of them is refused in
         // the rejected table.
         r.repository = std::string(30, 'r');
         r.class_name = std::string(30, 'C');
         r.user_id = std::string(30, 'u');
         r.password_mask = Stars(30);
         r.object_name = std::string(246, 'o');
         r.status_text = std::string(999, 's');
       })},
      {"an empty password",
       {"plant", "Host", "alice", "", "host1", "5", "/debug"},
       Echo({"Calvorn2", "plant", "Host", "alice", "", "host1", "5", "/debug"}),
       report([](Report& r) { r.password_mask = ""; })},
      {"a value with a percent sign is traced unchanged",
       {"plant", "50%d", "alice", "secret", "host%s", "5", "100%", "/debug"},
       Echo({"Calvorn2", "plant", "50%d", "alice", "******", "host%s", "5", "100%", "/debug"}),
       report([](Report& r) {
         // The values contain printf conversions, so a trace that used them as a format string
         // would print something else than the text given.
         r.class_name = "50%d";
         r.object_name = "host%s";
         r.status_text = "100%";
       })},
      severity("5abc", "5"),
      severity("007", "7"),
      severity("12", "12"),
      severity("0", "0"),
      severity("2147483647", "2147483647"),
      retry("/RETRY=7", 7),
      retry("/Retry=5", 5),
      retry("/retry=-4", 4),
      retry("/retry=+2", 2),
      retry("/retry= \t3", 3),
      retry("/retry=2abc", 2),
      retry("/retry=25", 10),
      retry("/retry=10", 10),
      retry("/retry=0", 0),
      retry("/retry=", 0),
      retry("/retry=x", 0),
      retry("/retry=-x", 0),
      retry("/retry=99999999999", 10),
      retry("/retry=-2147483648", 10),
      retry("/retry=000000000007", 7),
      {"a later /retry= overrides an earlier one",
       With(PlainArgs(), {"/retry=9", "/debug", "/RETRY=1"}),
       PlainEcho({"/retry=9", "/debug", "/RETRY=1"}), report([](Report& r) { r.retries = 1; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " [" + JoinLines(c.args) + "]");
    Calvorn2Home home;
    Calvorn2Run run = RunCalvorn2(home, c.args, kSignOnFails, c.argv0);
    // The order is fixed: echo, report, then the failure lines. Exit code 3 tells a failed sign-on
    // from a rejected command line, which ends with 1.
    ExpectProcess(run, c.echo + ReportText(c.report) + kSignOnFailedTail, 3);
    // The expected calls are derived from the report. An empty mask stands for an empty password,
    // since the mask has one star per character.
    EXPECT_EQ(JoinLines(run.journal), JoinLines(SignOnJournal(c.report.repository, c.report.user_id,
                                                              c.report.password_mask.empty())));
    EXPECT_EQ(JoinLines(home.TmpEntries()), "");
  }
}

// /debug and /log are matched exactly, including case, unlike /retry=, which is also accepted as
// /RETRY=. "/DEBUG", "/logfile" and "/debug " with a trailing blank are therefore plain arguments
// that switch nothing on. The journal check shows that a silent run still made its calls.
TEST(Calvorn2CommandLineTest, WithoutDebugOrLogNothingIsWritten) {
  const std::vector<std::vector<std::string>> cases = {
      PlainArgs(),
      With(PlainArgs(), {"Running late"}),
      With(PlainArgs(), {"/DEBUG"}),
      With(PlainArgs(), {"/Log"}),
      With(PlainArgs(), {"/logfile"}),
      With(PlainArgs(), {"/debug "}),
      With(PlainArgs(), {"/retry=0"}),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(JoinLines(args));
    Calvorn2Home home;
    Calvorn2Run run = RunCalvorn2(home, args, kSignOnFails);
    ExpectProcess(run, "", 3);
    EXPECT_EQ(JoinLines(run.journal), JoinLines(SignOnJournal("plant", "alice")));
    EXPECT_EQ(JoinLines(home.TmpEntries()), "");
  }
}

// In an empty TMP the first log file is CalvornLog2 and the next one CalvornLog3. Each /log opens
// a new file and the trace goes to the last one, so with two switches the first file exists but is
// empty.
TEST(Calvorn2CommandLineTest, LogSwitchWritesTheTraceToANewFile) {
  struct LogFile {
    int number;
    std::string content;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // after the "Tmp file" lines
    int exit_code;
    std::vector<LogFile> files;
  };
  const std::string kTrace = PlainEcho({"/log"}) + ReportText(Report()) + kSignOnFailedTail;
  const std::vector<std::string> five = {"plant", "Host", "alice", "secret", "host1"};
  // On a rejected command line the usage text goes to the console alone, while the echo and the
  // abort line belong to the trace. With /log only, the console therefore shows just the usage
  // text and the file holds the echo directly followed by the abort line; with /debug added, the
  // console shows all three, the usage text in the middle.
  const std::vector<Case> cases = {
      {"/log only: nothing of the trace on the console",
       With(PlainArgs(), {"/log"}),
       "",
       3,
       {{2, kTrace}}},
      {"/log and /debug: the same text on both",
       With(PlainArgs(), {"/debug", "/log"}),
       PlainEcho({"/debug", "/log"}) + ReportText(Report()) + kSignOnFailedTail,
       3,
       {{2, PlainEcho({"/debug", "/log"}) + ReportText(Report()) + kSignOnFailedTail}}},
      {"/log twice: the first file stays empty",
       With(PlainArgs(), {"/log", "/log"}),
       "",
       3,
       {{2, ""}, {3, PlainEcho({"/log", "/log"}) + ReportText(Report()) + kSignOnFailedTail}}},
      {"a rejected command line with /log",
       With(five, {"/log"}),
       kUsage,
       1,
       {{2,
         Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "/log"}) + kAbortTraced}}},
      {"a rejected command line with /log and /debug",
       With(five, {"/log", "/debug"}),
       Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "/log", "/debug"}) + kUsage +
           kAbortTraced,
       1,
       {{2, Echo({"Calvorn2", "plant", "Host", "alice", "******", "host1", "/log", "/debug"}) +
                kAbortTraced}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calvorn2Home home;
    Calvorn2Run run = RunCalvorn2(home, c.args, kSignOnFails);
    std::string tmp_lines;
    std::vector<std::string> names;
    for (const LogFile& file : c.files) {
      // One such line is expected for every file opened, ahead of all other output and also
      // without /debug.
      tmp_lines += "Tmp file " + home.LogFile(file.number) + "\n";
      // TmpEntries() sorts by text, so the rows must list their files in that order; 2 before 3
      // fits.
      names.push_back("CalvornLog" + std::to_string(file.number));
    }
    ExpectProcess(run, tmp_lines + c.out, c.exit_code);
    EXPECT_EQ(JoinLines(home.TmpEntries()), JoinLines(names));
    for (const LogFile& file : c.files) {
      // The substitute text keeps a missing file apart from an empty one, which matters where the
      // expected content is "".
      EXPECT_EQ(ReadFile(home.LogFile(file.number)).value_or("(missing)"), file.content)
          << "CalvornLog" << file.number;
    }
  }
}

// The echo of a value longer than one trace message is cut there; the value
// itself is refused, and nothing overflows on the way.
TEST(Calvorn2CommandLineTest, ValuesLongerThanATraceMessageAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string echo;
  };
  // Longer than both the field limits and the 2047 characters that one trace message can show.
  const std::string kHuge(3000, 'o');
  // The echo texts are written out by hand because Echo() would give the full value. An entry and
  // its blank form one message, here 3001 characters, of which 2047 remain. The blank is lost with
  // the rest, so the next entry follows at once: "...ooo5 /debug". The password is cut in the same
  // way, but after masking, so only stars appear.
  const std::vector<Case> cases = {
      {"object name",
       {"plant", "Host", "alice", "secret", kHuge, "5", "/debug"},
       "Calvorn2 plant Host alice ****** " + std::string(2047, 'o') + "5 /debug \n\n"},
      {"password",
       {"plant", "Host", "alice", kHuge, "host1", "5", "/debug"},
       "Calvorn2 plant Host alice " + Stars(2047) + "host1 5 /debug \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calvorn2Home home;
    Calvorn2Run run = RunCalvorn2(home, c.args, kSignOnFails);
    // The cut affects the echo alone. The value is judged by its real length, 3000 against 246 for
    // the object name or 30 for the password, so the run ends like other rejected ones, with exit
    // code 1 and no call in the journal.
    ExpectProcess(run, c.echo + kUsage + kAbortTraced, 1);
    EXPECT_EQ(JoinLines(run.journal), "");
  }
}

}  // namespace
}  // namespace cawv::test
