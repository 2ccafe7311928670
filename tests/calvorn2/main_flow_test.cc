// The main flow of Calvorn2 through every outcome of its repository calls,
// scripted with CAWVAPI_FAULTS. Each case runs twice: with /debug, comparing
// the whole trace, and without, where nothing at all may be written. The
// journal and the exit code must be the same both times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calvorn2_runner.h"

namespace cawv::test {
namespace {

// One scripted run and everything expected of it. The cases are filled in by position, so a field
// added or moved here shifts the values in every braces list below. The last two fields have
// defaults, which is why most cases can end with the journal.
struct Case {
  const char* name;
  std::vector<std::string> switches;  // after PlainArgs() and "/debug"
  // Nothing derives this from the switches, so the two must be kept in step by hand: 3 when there
  // is no /retry, 0 with /retry=0, 10 with /retry=10.
  int retries;                        // as the parameter report shows it
  // Entries separated by commas, each an operation, which of its calls to script (a number, a
  // range such as 1-3, or * for all) and the code to return. A ":handle" ending makes the call
  // leave a handle even if the code is an error, so "Kernel_Start:1=5:handle" is journaled as "5
  // -> 1". Calls without an entry run for real.
  std::string faults;
  std::string trace;  // after the echo and the parameter report
  // 2 when there is no kernel context or the object update fails, 3 when the sign-on fails, 4 when
  // the criteria allocation fails. Failed releases do not change it.
  int exit_code;
  // The complete list in call order, releases included, so an extra, a lost or a swapped call
  // fails the case.
  std::vector<std::string> journal;
  // A pause follows each start that returned an error, the last one included, so three retries
  // that all fail make four pauses, not three.
  int kernel_pauses = 0;  // the 500 ms pauses that the run must ask for
  // Most runs have their pauses shortened and recorded; a few make them in
  // full, to show that the real pause is as long as asked.
  Pauses made = Pauses::kShortened;
};

// Runs each case in both modes and compares output, exit code, journal and pauses. The checks are
// EXPECTs, so one mismatch does not hide the others, and the scoped trace names the case and the
// mode that failed.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (bool debug : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (debug ? " (/debug)" : " (quiet)"));
      std::vector<std::string> args = PlainArgs();
      if (debug) args.push_back("/debug");
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      // PlainEcho() is handed only what follows the first six arguments, so PlainArgs() must
      // return at least six. Since /debug is added before the switches, a case's switches come
      // last in this list too.
      std::vector<std::string> echoed(args.begin() + 6, args.end());
      Report report;
      report.retries = c.retries;

      // Made anew for each pass, so the quiet run cannot see anything the debug run left behind.
      Calvorn2Home home;
      Calvorn2Run run = RunCalvorn2(home, args, c.faults, "Calvorn2", c.made);

      EXPECT_EQ(run.process.out, debug ? PlainEcho(echoed) + ReportText(report) + c.trace : "");
      EXPECT_EQ(run.process.err, "");
      EXPECT_EQ(run.process.term_signal, 0);
      EXPECT_EQ(run.process.exit_code, c.exit_code);
      EXPECT_EQ(JoinLines(run.journal), JoinLines(c.journal));
      // Real pauses leave no record, so only the elapsed time can show them: one pause needs at
      // least 0.5 s. There is no upper limit, because a busy machine may take longer.
      if (c.made == Pauses::kReal) {
        EXPECT_EQ(JoinLines(run.pauses), "");
        EXPECT_GE(run.seconds, 0.5 * c.kernel_pauses);
      } else {
        // One "500 ms" line is expected for each pause. With a count of 0 the list is empty, which
        // also proves that the run asked for no pause at all.
        EXPECT_EQ(JoinLines(run.pauses),
                  JoinLines(std::vector<std::string>(c.kernel_pauses, "500 ms")));
      }
      EXPECT_EQ(JoinLines(home.TmpEntries()), "");
    }
  }
}

// Attempts count from 0 and the number becomes part of the context name. The outcome is all that
// follows the equals sign: KernelStart(1, "0 -> 1") ends in "Calvorn1", &0, 0) = 0 -> 1. The &0
// states that the handle variable is still 0 before the attempt.
std::string KernelStart(int attempt, const std::string& outcome) {
  return "TNGWV_Kernel_Start(\"Calvorn" + std::to_string(attempt) + "\", &0, 0) = " + outcome;
}

// The leading 1 is the handle that the kernel start gave out, and the journal must show the
// password only as asterisks.
std::string SignOn(const std::string& outcome) {
  return R"(TNGWV_Repository_ConnectAndSignOn(1, "plant", &0, "alice", "***") = )" + outcome;
}

// Every attempt fails with `rc` and leaves the handle 0.
Case AllAttemptsFail(const char* name, std::vector<std::string> switches, int retries) {
  // The retries come on top of the first attempt, hence retries + 1 pauses. Trace and journal
  // start empty and grow by one line per attempt: with retries = 3 the loop makes Calvorn0 to
  // Calvorn3.
  Case c{name, std::move(switches), retries, "Kernel_Start:*=5", "", 2, {}, retries + 1};
  for (int n = 0; n <= retries; ++n) {
    c.trace += std::string(n == 0 ? "Trying" : "Retrying") +
               " - TNGWV_Kernel_Start Fails! context name = Calvorn" + std::to_string(n) +
               " rc = 5\n";
    c.journal.push_back(KernelStart(n, "5 -> 0 [injected]"));
  }
  // Comes once, after the last attempt, and repeats that attempt's code.
  c.trace += "TNGWV_Kernel_Start Fails! rc = 5\n";
  return c;
}

// Must stay equal to KernelStart(0, "0 -> 1"), the line of a first attempt that works.
const char kKernelStarted[] = R"(TNGWV_Kernel_Start("Calvorn0", &0, 0) = 0 -> 1)";
const char kKernelStopped[] = "SS33 TNGWV_Kernel_Stop tngwv_rc = 0\n";
// Scripts a sign-on that succeeds with no repository behind it. The ":handle" part is needed, as a
// scripted 0 alone leaves the handle at 0.
const char kSignedOn[] = "Repository_ConnectAndSignOn:1=0:handle";
const char kSignOnWorked[] = "TNGWV_Repository_ConnectAndSignOn worked! rc = 0\n";

// The code and the handle decide different things here. An error code without a handle leads to
// the next attempt, while a 0 without a handle ends the run at once, with retries unused and no
// pause. A handle that comes with an error code is used, and the run goes on to the sign-on.
TEST(Calvorn2MainFlowTest, KernelStartAttempts) {
  Case all_fail_default = AllAttemptsFail("every attempt fails, default retries", {}, 3);
  // The last attempt's code is the one reported.
  all_fail_default.faults = "Kernel_Start:1-3=5,Kernel_Start:4=14";
  all_fail_default.trace =
      "Trying - TNGWV_Kernel_Start Fails! context name = Calvorn0 rc = 5\n"
      "Retrying - TNGWV_Kernel_Start Fails! context name = Calvorn1 rc = 5\n"
      "Retrying - TNGWV_Kernel_Start Fails! context name = Calvorn2 rc = 5\n"
      "Retrying - TNGWV_Kernel_Start Fails! context name = Calvorn3 rc = 14\n"
      "TNGWV_Kernel_Start Fails! rc = 14\n";
  // Only the fourth attempt differs from what the helper built, so the three journal lines before
  // it stay as they are.
  all_fail_default.journal.back() = KernelStart(3, "14 -> 0 [injected]");

  RunCases({
      all_fail_default,
      AllAttemptsFail("every attempt fails, /retry=0", {"/retry=0"}, 0),
      AllAttemptsFail("every attempt fails, /retry=10", {"/retry=10"}, 10),
      {"the second attempt starts the context",
       {},
       3,
       "Kernel_Start:1=5,Repository_ConnectAndSignOn:1=7",
       "Trying - TNGWV_Kernel_Start Fails! context name = Calvorn0 rc = 5\n"
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n" +
           std::string(kKernelStopped),
       3,
       {KernelStart(0, "5 -> 0 [injected]"), KernelStart(1, "0 -> 1"), SignOn("7 -> 0 [injected]"),
        "TNGWV_Kernel_Stop(&1) = 0 -> 0"},
       1,
       Pauses::kReal},
      {"a start that returns 0 but leaves no handle is a failure",
       {},
       3,
       "Kernel_Start:1=0",
       "TNGWV_Kernel_Start Fails! rc = 0\n",
       2,
       {KernelStart(0, "0 -> 0 [injected]")}},
      {"a start that fails but leaves a handle: the handle decides",
       {"/retry=0"},
       0,
       "Kernel_Start:1=5:handle,Repository_ConnectAndSignOn:1=7",
       "Trying - TNGWV_Kernel_Start Fails! context name = Calvorn0 rc = 5\n"
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n" +
           std::string(kKernelStopped),
       3,
       {KernelStart(0, "5 -> 1 [injected]"), SignOn("7 -> 0 [injected]"),
        "TNGWV_Kernel_Stop(&1) = 0 -> 0"},
       1},
  });
}

// What is held is released in the reverse order of its making: criteria 3, repository 2, kernel 1.
// The handle decides, not the return code: a sign-on of "7 -> 0" is followed by no disconnect, one
// of "7 -> 2" by a disconnect of 2. The exit code names the first failure, whatever the releases
// return.
TEST(Calvorn2MainFlowTest, SignOnAndCriteriaFailuresReleaseWhatIsHeld) {
  RunCases({
      {"the sign-on fails",
       {},
       3,
       "Repository_ConnectAndSignOn:1=7",
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n" + std::string(kKernelStopped),
       3,
       {kKernelStarted, SignOn("7 -> 0 [injected]"), "TNGWV_Kernel_Stop(&1) = 0 -> 0"}},
      {"the sign-on fails but leaves a handle",
       {},
       3,
       "Repository_ConnectAndSignOn:1=7:handle",
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n"
       "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" +
           std::string(kKernelStopped),
       3,
       {kKernelStarted, SignOn("7 -> 2 [injected]"), "TNGWV_Repository_Disconnect(&2) = 0 -> 0",
        "TNGWV_Kernel_Stop(&1) = 0 -> 0"}},
      {"the criteria allocation fails",
       {},
       3,
       std::string(kSignedOn) + ",ObjectCriteria_Allocate:1=4",
       std::string(kSignOnWorked) + "SS1 TNGWV_ObjectCriteria_Allocate fails! rc = 4\n" +
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" + kKernelStopped,
       4,
       {kKernelStarted, SignOn("0 -> 2 [injected]"),
        "TNGWV_ObjectCriteria_Allocate(&0, 1) = 4 -> 0 [injected]",
        "TNGWV_Repository_Disconnect(&2) = 0 -> 0", "TNGWV_Kernel_Stop(&1) = 0 -> 0"}},
      {"the criteria allocation fails but leaves a handle",
       {},
       3,
       std::string(kSignedOn) + ",ObjectCriteria_Allocate:1=4:handle",
       std::string(kSignOnWorked) + "SS1 TNGWV_ObjectCriteria_Allocate fails! rc = 4\n" +
           "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n" +
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" + kKernelStopped,
       4,
       {kKernelStarted, SignOn("0 -> 2 [injected]"),
        "TNGWV_ObjectCriteria_Allocate(&0, 1) = 4 -> 3 [injected]",
        "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0", "TNGWV_Repository_Disconnect(&2) = 0 -> 0",
        "TNGWV_Kernel_Stop(&1) = 0 -> 0"}},
      {"a failed release after a failed sign-on leaves the exit code alone",
       {},
       3,
       "Repository_ConnectAndSignOn:1=7,Kernel_Stop:1=9",
       "TNGWV_Repository_ConnectAndSignOn Fails! rc = 7\n"
       "SS33 TNGWV_Kernel_Stop tngwv_rc = 9\n",
       3,
       {kKernelStarted, SignOn("7 -> 0 [injected]"), "TNGWV_Kernel_Stop(&1) = 9 -> 0 [injected]"}},
      {"a failed release after a failed criteria allocation leaves the exit code alone",
       {},
       3,
       std::string(kSignedOn) + ",ObjectCriteria_Allocate:1=4:handle,ObjectCriteria_Free:1=2",
       std::string(kSignOnWorked) + "SS1 TNGWV_ObjectCriteria_Allocate fails! rc = 4\n" +
           "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 2\n" +
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" + kKernelStopped,
       4,
       {kKernelStarted, SignOn("0 -> 2 [injected]"),
        "TNGWV_ObjectCriteria_Allocate(&0, 1) = 4 -> 3 [injected]",
        "TNGWV_ObjectCriteria_Free(&3) = 2 -> 0 [injected]",
        "TNGWV_Repository_Disconnect(&2) = 0 -> 0", "TNGWV_Kernel_Stop(&1) = 0 -> 0"}},
  });
}

// The object update runs for real on the criteria and property list; only
// the sign-on and the update itself are scripted, as there is no repository.
TEST(Calvorn2MainFlowTest, UpdateOutcomeAndTeardown) {
  // The trace shared by all three cases, up to the filled property list. The status text is NULL,
  // so the journal has a single ObjectPropertyList_Add although the SS4 line shows two codes.
  const std::string kSelected =
      std::string(kSignOnWorked) +
      "calling function SelectOurObject sClass=Host sObjectName=host1 SeverityCode=5\n"
      "function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=5 pszStatus_text=\n"
      "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n"
      "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
      "function UpdateStatus pszStatus_Text is NULL\n"
      "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n";
  // Follows only a successful update. List 4 is freed and list 5 allocated in its place, but the
  // trace shows just the allocation; the free is seen only in the journal. After a failed update
  // list 4 is kept and freed in the teardown.
  const std::string kUpdated =
      "SS5 TNGWV_Object_Update worked! rc = 0\n"
      "\nClass Host (StatusCode=5 Icon=Critical Red) updated successfully.\n\n"
      "SS10 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n"
      "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n";
  const std::vector<std::string> kSelectedJournal = {
      kKernelStarted,
      SignOn("0 -> 2 [injected]"),
      "TNGWV_ObjectCriteria_Allocate(&0, 1) = 0 -> 3",
      R"(TNGWV_ObjectCriteria_Add(3, "name", 0, 6, "host1", 0, 1) = 0)",
      "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 4",
      R"(TNGWV_ObjectPropertyList_Add(4, "severity", 1, 4, 5, 0) = 0)",
  };
  // Works on a copy, so each case adds its own ending to the same six opening calls.
  auto journal = [&](const std::vector<std::string>& rest) {
    std::vector<std::string> lines = kSelectedJournal;
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  };

  // In the second case the fault is on ObjectPropertyList_Free:2 because the first free, of list
  // 4, belongs to the update; the second, of list 5, is the teardown's. Each failed release is
  // still followed by the next one. The ":out=1" of the update is the number behind the arrow in
  // its journal line, "0 -> 1".
  RunCases({
      {"everything works",
       {},
       3,
       std::string(kSignedOn) + ",Object_Update:1=0:out=1",
       kSelected + kUpdated +
           "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 0\n"
           "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n"
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" +
           kKernelStopped,
       0,
       journal({R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 0 -> 1 [injected])",
                "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0",
                "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5",
                "TNGWV_ObjectCriteria_Clear(3) = 0", "TNGWV_ObjectPropertyList_Free(&5) = 0 -> 0",
                "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0",
                "TNGWV_Repository_Disconnect(&2) = 0 -> 0", "TNGWV_Kernel_Stop(&1) = 0 -> 0"})},
      {"every release fails: shown, and the exit code stays 0",
       {},
       3,
       std::string(kSignedOn) +
           ",Object_Update:1=0:out=1,ObjectPropertyList_Free:2=3,ObjectCriteria_Free:1=2,"
           "Repository_Disconnect:1=8,Kernel_Stop:1=9",
       kSelected + kUpdated +
           "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 3\n"
           "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 2\n"
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 8\n"
           "SS33 TNGWV_Kernel_Stop tngwv_rc = 9\n",
       0,
       journal({R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 0 -> 1 [injected])",
                "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0",
                "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5",
                "TNGWV_ObjectCriteria_Clear(3) = 0",
                "TNGWV_ObjectPropertyList_Free(&5) = 3 -> 0 [injected]",
                "TNGWV_ObjectCriteria_Free(&3) = 2 -> 0 [injected]",
                "TNGWV_Repository_Disconnect(&2) = 8 -> 0 [injected]",
                "TNGWV_Kernel_Stop(&1) = 9 -> 0 [injected]"})},
      {"the update fails: exit code 2, every handle released",
       {},
       3,
       std::string(kSignedOn) + ",Object_Update:1=11",
       kSelected +
           "SS5 TNGWV_Object_Update failed! rc1 = 11\n"
           "SS6 Error, object update failed rc1 = 11\n"
           "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n"
           "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = 0\n"
           "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = 0\n"
           "SS32 TNGWV_Repository_Disconnect tngwv_rc = 0\n" +
           kKernelStopped,
       2,
       journal({R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 11 -> 0 [injected])",
                "TNGWV_ObjectCriteria_Clear(3) = 0", "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0",
                "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0",
                "TNGWV_Repository_Disconnect(&2) = 0 -> 0", "TNGWV_Kernel_Stop(&1) = 0 -> 0"})},
  });
}

}  // namespace
}  // namespace cawv::test
