// Every library call of a successful Wrenfold run, made to fail in turn: the
// exit code is 0 exactly when the library reported a started kernel and a
// sign-on that returned 0, and every connection handed out is closed once
// (the kernel context stays started by design).
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calvorn2/journal_ledger.h"
#include "wrenfold_runner.h"

namespace cawv::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// docs/wrenfold.md: 1 when the kernel start or the sign-on failed, else 0.
int DocumentedExitCode(const std::vector<JournalCall>& calls) {
  for (const JournalCall& c : calls) {
    if ((c.operation == "Kernel_Start" || c.operation == "Repository_ConnectAndSignOn") &&
        c.rc != 0) {
      return 1;
    }
  }
  return 0;
}

TEST(WrenfoldFaultMatrixTest, EveryCallFailingInTurnGivesTheDocumentedExitAndClosesAll) {
  TempDir home;
  ProcessOptions admin;
  admin.program = CAWVADMIN_PATH;
  admin.env["CAWVAPI_HOME"] = home.path();
  admin.cwd = home.path();
  for (const auto& [args, input] :
       std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
           {{"create", "demo", "--ops", "1", "--memory-mib", "1"}, std::nullopt},
           {{"user", "add", "demo", "alice", "--password-stdin"}, "secret\n"}}) {
    admin.args = args;
    admin.stdin_data = input;
    ProcessResult made = RunProcess(admin);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"demo", "alice", "secret"}, {"demo", "alice", "secret", "/debug"}}) {
    SCOPED_TRACE(args.size() == 4 ? "debug" : "quiet");
    WrenfoldRun clean = RunWrenfold(home, args, "", "\n");
    ASSERT_EQ(clean.process.exit_code, 0) << clean.journal;
    const std::vector<JournalCall> calls = ParseJournal(Lines(clean.journal));
    ASSERT_FALSE(calls.empty()) << clean.process.out;

    std::vector<std::string> faults;
    for (const JournalCall& c : calls) {
      const std::string at = c.operation + ":" + std::to_string(c.occurrence) + "=";
      for (const char* code : {"1", "29", "-1"}) faults.push_back(at + code);
      if (IsCreatingOperation(c.operation)) {
        faults.push_back(at + "0");
        faults.push_back(at + "1:handle");
        faults.push_back(at + "29:handle");
      }
    }
    for (const std::string& fault : faults) {
      SCOPED_TRACE(fault);
      WrenfoldRun run = RunWrenfold(home, args, fault, "\n");
      const std::vector<JournalCall> faulted = ParseJournal(Lines(run.journal));
      EXPECT_EQ(run.process.term_signal, 0);
      EXPECT_EQ(run.process.err, "");
      EXPECT_EQ(run.process.exit_code, DocumentedExitCode(faulted)) << run.journal;
      EXPECT_EQ(HandleProblems(faulted, {"Kernel_Start"}), std::vector<std::string>())
          << run.journal;
    }
  }
}

}  // namespace
}  // namespace cawv::test
