// The CAWVAPI_FAULTS parser: an accepted script obeys the rules of its
// syntax (calls from 1, a range in order, :handle only on a creating call,
// :out= only where there is a number output, no blank anywhere), printing
// it back in canonical form and parsing that gives the same rules, and
// FindRule picks the first entry that matches.
#include <stdint.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "fuzz_support.h"

namespace {

using cawv::FaultRule;
using cawv::Operation;

bool Creating(Operation op) {
  return op == Operation::kKernelStart || op == Operation::kConnectAndSignOn ||
         op == Operation::kCriteriaAllocate || op == Operation::kPropertyListAllocate;
}

bool NumberOutput(Operation op) {
  return op == Operation::kGetStatusNumber || op == Operation::kObjectUpdate ||
         op == Operation::kGetNativeError;
}

std::string Print(const FaultRule& r) {
  std::string text = cawv::OperationName(r.operation);
  text += ":";
  if (r.first_call == 1 && r.last_call == std::numeric_limits<uint64_t>::max()) {
    text += "*";
  } else {
    text += std::to_string(r.first_call);
    if (r.last_call == std::numeric_limits<uint64_t>::max()) {
      text += "-";
    } else if (r.last_call != r.first_call) {
      text += "-" + std::to_string(r.last_call);
    }
  }
  text += "=" + std::to_string(r.code);
  if (r.make_handle) text += ":handle";
  if (r.output) text += ":out=" + std::to_string(*r.output);
  return text;
}

std::string PrintAll(const std::vector<FaultRule>& rules) {
  std::string text;
  for (const FaultRule& r : rules) text += (text.empty() ? "" : ",") + Print(r);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto rules = cawv::ParseFaults(text, &error);
  if (!rules) {
    cawv_fuzz::Expect("refusal says which entry", error.rfind("entry \"", 0) == 0);
    return 0;
  }
  if (text.empty()) {
    cawv_fuzz::Expect("empty scripts nothing", rules->empty());
    return 0;
  }
  size_t commas = 0;
  for (char c : text) commas += c == ',';
  cawv_fuzz::Expect("one rule per entry", rules->size() == commas + 1);
  cawv_fuzz::Expect("no blank accepted", text.find(' ') == std::string_view::npos);
  for (const FaultRule& r : *rules) {
    cawv_fuzz::Expect("calls from 1", r.first_call >= 1);
    cawv_fuzz::Expect("range in order", r.last_call >= r.first_call);
    cawv_fuzz::Expect(":handle only on creating calls", !r.make_handle || Creating(r.operation));
    cawv_fuzz::Expect(":out= only with a number output", !r.output || NumberOutput(r.operation));
  }
  const std::string printed = PrintAll(*rules);
  std::string again_error;
  const auto again = cawv::ParseFaults(printed, &again_error);
  if (!again) cawv_fuzz::Fail("canonical form parses", printed, again_error);
  cawv_fuzz::ExpectEq("round trip", printed, PrintAll(*again));

  // FindRule against a plain scan, at the calls where rules begin and end.
  for (const FaultRule& probe : *rules) {
    for (uint64_t call :
         {probe.first_call - 1, probe.first_call, probe.last_call, probe.last_call + 1}) {
      const FaultRule* want = nullptr;
      for (const FaultRule& r : *rules) {
        if (r.operation == probe.operation && call >= r.first_call && call <= r.last_call) {
          want = &r;
          break;
        }
      }
      cawv_fuzz::Expect("first matching rule decides",
                        cawv::FindRule(*rules, probe.operation, call) == want);
    }
  }
  return 0;
}
