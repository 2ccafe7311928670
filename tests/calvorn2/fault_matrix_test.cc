// Every library call of a successful Calvorn2 run, made to fail in turn: the
// exit code must be the one docs/calvorn2.md gives for how far the run got (judged
// from the journal, not from the tool's trace), and every handle handed out
// must be released exactly once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calvorn2_runner.h"
#include "journal_ledger.h"

namespace cawv::test {
namespace {

// The exit codes of docs/calvorn2.md, from what the library answered: no kernel handle
// after the last attempt 2, a refused sign-on 3, no criteria set 4; then 0
// when the update and the two steps after it (the new property list, the
// clearing of the criteria) all returned 0, and 2 otherwise: a failure of
// either step after an update that worked still gives 2.
int DocumentedExitCode(const std::vector<JournalCall>& calls) {
  long kernel = 0;
  for (const JournalCall& c : calls) {
    if (c.operation == "Kernel_Start") kernel = c.handle_after;
  }
  if (kernel == 0) return 2;
  bool updated = false;
  for (const JournalCall& c : calls) {
    if (c.operation == "Repository_ConnectAndSignOn" && c.rc != 0) return 3;
    if (c.operation == "ObjectCriteria_Allocate" && c.rc != 0) return 4;
    if (c.operation == "Object_Update" && c.rc == 0) updated = true;
    if (updated && c.rc != 0 &&
        (c.operation == "ObjectPropertyList_Allocate" || c.operation == "ObjectCriteria_Clear")) {
      return 2;
    }
  }
  return updated ? 0 : 2;
}

// The pauses that docs/calvorn2.md gives for what the library answered, in
// the order the tool makes them: 500 ms after each failed kernel start, 5 s
// after each busy update.
std::vector<std::string> DocumentedPauses(const std::vector<JournalCall>& calls) {
  std::vector<std::string> pauses;
  for (const JournalCall& c : calls) {
    if (c.operation == "Kernel_Start" && c.rc != 0) pauses.push_back("500 ms");
    if (c.operation == "Object_Update" && c.rc == 29) pauses.push_back("5000 ms");
  }
  return pauses;
}

struct Fault {
  std::string entry;
  bool slow;  // a busy update: the tool waits 5 s before its next try, in full here
};

// For each call of the run: 1; 0 where a creating call then hands out
// nothing; a handle left behind where the syntax allows; 29 on the update,
// once, so that the retry after it succeeds. And every kernel start failing.
// A failed kernel start never leaves a handle: the tool judges the start by
// the handle, as the library promises, so that case is not one to try.
std::vector<Fault> FaultsOf(const std::vector<JournalCall>& calls) {
  std::vector<Fault> faults;
  for (const JournalCall& c : calls) {
    const std::string at = c.operation + ":" + std::to_string(c.occurrence) + "=";
    faults.push_back({at + "1", false});
    if (IsCreatingOperation(c.operation)) {
      faults.push_back({at + "0", false});
      if (c.operation != "Kernel_Start") {
        faults.push_back({at + "1:handle", false});
        faults.push_back({at + "29:handle", false});
      }
    }
    if (c.operation == "Object_Update") faults.push_back({at + "29", true});
  }
  faults.push_back({"Kernel_Start:*=1", false});
  return faults;
}

class Calvorn2FaultMatrixTest : public testing::Test {
 protected:
  void SetUp() override {
    Admin({"create", "plant", "--ops", "1", "--memory-mib", "1"});
    Admin({"user", "add", "plant", "alice", "--password-stdin"}, "secret\n");
    Admin({"class", "add", "plant", "Host"});
    Admin({"object", "add", "plant", "Host", "host1"});
    Admin({"status", "add", "plant", "Running", "3"});
  }

  void Admin(const std::vector<std::string>& args,
             std::optional<std::string> input = std::nullopt) {
    ProcessResult result = RunAdminOn(home_, CAWVADMIN_PATH, args, std::move(input));
    ASSERT_EQ(result.exit_code, 0) << JoinLines(args) << result.err;
  }

  Calvorn2Home home_;
};

TEST_F(Calvorn2FaultMatrixTest, EveryCallFailingInTurnGivesTheDocumentedExitAndReleasesAll) {
  // One further kernel start, so that a failed first start is retried once
  // rather than three times.
  const std::vector<std::string> args = {"plant", "Host", "alice",   "secret",
                                         "host1", "5",    "Running", "/retry=1"};
  Calvorn2Run clean = RunCalvorn2(home_, args);
  ASSERT_EQ(clean.process.exit_code, 0) << clean.process.out << clean.process.err;
  const std::vector<JournalCall> calls = ParseJournal(clean.journal);
  ASSERT_FALSE(calls.empty()) << clean.process.out;
  EXPECT_EQ(JoinLines(clean.pauses), "");
  EXPECT_EQ(HandleProblems(calls), std::vector<std::string>()) << JoinLines(clean.journal);

  for (const Fault& fault : FaultsOf(calls)) {
    SCOPED_TRACE(fault.entry);
    Calvorn2Run run = RunCalvorn2(home_, args, fault.entry, "Calvorn2",
                                  fault.slow ? Pauses::kReal : Pauses::kShortened);
    const std::vector<JournalCall> faulted = ParseJournal(run.journal);
    EXPECT_EQ(run.process.term_signal, 0);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, DocumentedExitCode(faulted)) << JoinLines(run.journal);
    EXPECT_EQ(HandleProblems(faulted), std::vector<std::string>()) << JoinLines(run.journal);
    if (fault.slow) {
      EXPECT_EQ(run.process.exit_code, 0);
      EXPECT_EQ(JoinLines(run.pauses), "");
      EXPECT_GE(run.seconds, 5.0);
    } else {
      EXPECT_EQ(JoinLines(run.pauses), JoinLines(DocumentedPauses(faulted)))
          << JoinLines(run.journal);
    }
  }
}

}  // namespace
}  // namespace cawv::test
