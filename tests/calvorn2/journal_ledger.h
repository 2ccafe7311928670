// Reads a call journal (CAWVAPI_JOURNAL) as a ledger: what each call
// returned, and which handles were handed out and never, or twice, released.
#ifndef CAWV_TESTS_CALVORN2_JOURNAL_LEDGER_H_
#define CAWV_TESTS_CALVORN2_JOURNAL_LEDGER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cawv::test {

struct JournalCall {
  std::string operation;  // without the TNGWV_ prefix
  int occurrence = 0;     // counted from 1 per operation, as CAWVAPI_FAULTS counts
  long rc = 0;
  long handle_before =
      0;  // the handle variable before the call ("&V"), creating and releasing calls
  long handle_after = 0;  // behind "->" for creating calls
  bool injected = false;
};

inline bool IsCreatingOperation(const std::string& op) {
  return op == "Kernel_Start" || op == "Repository_ConnectAndSignOn" ||
         op == "ObjectCriteria_Allocate" || op == "ObjectPropertyList_Allocate";
}

inline bool IsReleasingOperation(const std::string& op) {
  return op == "ObjectPropertyList_Free" || op == "ObjectCriteria_Free" ||
         op == "Repository_Disconnect" || op == "Kernel_Stop";
}

inline std::vector<JournalCall> ParseJournal(const std::vector<std::string>& lines) {
  std::vector<JournalCall> calls;
  std::map<std::string, int> seen;
  for (std::string line : lines) {
    JournalCall call;
    const std::string injected = " [injected]";
    if (line.size() > injected.size() &&
        line.compare(line.size() - injected.size(), injected.size(), injected) == 0) {
      call.injected = true;
      line.resize(line.size() - injected.size());
    }
    const std::string prefix = "TNGWV_";
    call.operation = line.substr(prefix.size(), line.find('(') - prefix.size());
    call.occurrence = ++seen[call.operation];
    const std::size_t result = line.rfind(") = ");
    call.rc = std::stol(line.substr(result + 4));
    const std::size_t arrow = line.find(" -> ", result);
    if (IsCreatingOperation(call.operation) || IsReleasingOperation(call.operation)) {
      // The handle variable is the first "&" argument of every such call.
      const std::size_t amp = line.find('&');
      if (amp != std::string::npos && amp < result)
        call.handle_before = std::stol(line.substr(amp + 1));
      if (arrow != std::string::npos) call.handle_after = std::stol(line.substr(arrow + 4));
    }
    calls.push_back(call);
  }
  return calls;
}

// Problems with the handles of one run: a handle overwritten while held, one
// released that was not held, one left held. `kept` names operations whose
// handles may stay held (Wrenfold's kernel context).
inline std::vector<std::string> HandleProblems(const std::vector<JournalCall>& calls,
                                               const std::set<std::string>& kept = {}) {
  std::vector<std::string> problems;
  std::map<long, std::string> held;  // handle -> the operation that made it
  for (const JournalCall& call : calls) {
    const std::string where = call.operation + " #" + std::to_string(call.occurrence);
    if (IsCreatingOperation(call.operation)) {
      if (call.handle_after != 0 && call.handle_before != 0 &&
          call.handle_after != call.handle_before && held.count(call.handle_before)) {
        problems.push_back(where + " overwrote held handle " + std::to_string(call.handle_before));
      }
      if (call.handle_after != 0 && call.handle_after != call.handle_before) {
        held[call.handle_after] = call.operation;
      }
    } else if (IsReleasingOperation(call.operation)) {
      if (held.erase(call.handle_before) == 0) {
        problems.push_back(where + " released handle " + std::to_string(call.handle_before) +
                           ", which was not held");
      }
    }
  }
  for (const auto& [handle, op] : held) {
    if (!kept.count(op))
      problems.push_back("handle " + std::to_string(handle) + " of " + op + " never released");
  }
  return problems;
}

}  // namespace cawv::test

#endif  // CAWV_TESTS_CALVORN2_JOURNAL_LEDGER_H_
