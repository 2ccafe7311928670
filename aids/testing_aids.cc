/*
 * Keeps one process-wide record of fault rules, per-operation call counts and the journal, all
 * guarded by a single mutex. The first DecideCall or JournalEnabled loads both environment
 * variables, and later calls reuse the result until ResetTestingAids. WriteJournalLine never
 * loads, so it writes only after one of those two has opened the journal.
 */
#include "testing_aids.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "aid_io.h"

namespace cawv {
namespace {

struct Aids {
  std::mutex mutex;
  bool loaded = false;
  bool malformed = false;
  std::vector<FaultRule> rules;
  std::array<std::uint64_t, kOperationCount> calls{};
  JournalFile journal;
};

Aids& State() {
  static Aids aids;
  return aids;
}

void Complain(const std::string& message) { WriteToStandardError("cawvapi: " + message + "\n"); }

// The caller must hold the mutex. The flag is set before the work, so a failed load is not retried
// and complains once.
void LoadLocked(Aids& aids) {
  if (aids.loaded) return;
  aids.loaded = true;
  try {
    const char* faults = std::getenv("CAWVAPI_FAULTS");
    if (faults != nullptr) {
      std::string error;
      auto rules = ParseFaults(faults, &error);
      if (rules) {
        aids.rules = std::move(*rules);
      } else {
        aids.malformed = true;
        Complain("CAWVAPI_FAULTS is malformed, so every operation returns 1: " + error);
      }
    }
    const char* journal = std::getenv("CAWVAPI_JOURNAL");
    // An empty value counts as unset here, while an empty CAWVAPI_FAULTS still goes to the parser.
    // A journal that cannot be opened leaves the operations working.
    if (journal != nullptr && journal[0] != '\0') {
      std::string error;
      if (!aids.journal.Open(journal, &error)) {
        Complain(std::string("cannot open CAWVAPI_JOURNAL ") + journal + ": " + error);
      }
    }
  } catch (...) {
    // Out of memory before the first call: refuse rather than run unscripted.
    aids.malformed = true;
  }
}

}  // namespace

CallDecision DecideCall(Operation operation) noexcept {
  Aids& aids = State();
  std::lock_guard<std::mutex> lock(aids.mutex);
  LoadLocked(aids);
  CallDecision decision;
  if (aids.malformed) {
    decision.kind = CallDecision::Kind::kMalformed;
    return decision;
  }
  // Numbering starts at 1 for each operation, and calls without a matching rule count too: after
  // two unmatched calls, the third looks up 3.
  std::uint64_t call = ++aids.calls[static_cast<std::size_t>(operation)];
  if (const FaultRule* rule = FindRule(aids.rules, operation, call)) {
    decision.kind = CallDecision::Kind::kScripted;
    // Copied under the lock, because the rule lives in a vector that a reset clears.
    decision.code = rule->code;
    decision.make_handle = rule->make_handle;
    decision.output = rule->output;
  }
  return decision;
}

bool JournalEnabled() noexcept {
  Aids& aids = State();
  std::lock_guard<std::mutex> lock(aids.mutex);
  LoadLocked(aids);
  return aids.journal.IsOpen();
}

void WriteJournalLine(const std::string& line) noexcept {
  Aids& aids = State();
  std::lock_guard<std::mutex> lock(aids.mutex);
  if (!aids.journal.IsOpen()) return;
  try {
    // One write per line, so that lines of concurrent processes never mix.
    aids.journal.Append(line + "\n");
  } catch (...) {
    // A journal line lost for want of memory must not change the result.
  }
}

void ResetTestingAids() noexcept {
  Aids& aids = State();
  std::lock_guard<std::mutex> lock(aids.mutex);
  aids.journal.Close();
  aids.loaded = false;
  aids.malformed = false;
  aids.rules.clear();
  aids.calls.fill(0);
}

}  // namespace cawv
