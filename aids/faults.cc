/*
 * Turns a comma-separated fault script into rules and finds the rule for a given call. ParseFaults
 * cuts the text into entries and ParseEntry fills one rule from each; a single bad entry rejects
 * the whole text. Rules keep the order in which they were written and FindRule returns the first
 * match, so of two overlapping entries the earlier one wins.
 */
#include "faults.h"

#include <limits>

namespace cawv {
namespace {

// Indexed by the value of Operation, so the order must be that of the enum. Each name must start
// with kPrefix, which FindOperation cuts off by length.
constexpr const char* kNames[kOperationCount] = {
    "TNGWV_Kernel_Start",
    "TNGWV_Repository_ConnectAndSignOn",
    "TNGWV_ObjectCriteria_Allocate",
    "TNGWV_ObjectCriteria_Add",
    "TNGWV_ObjectPropertyList_Allocate",
    "TNGWV_ObjectPropertyList_Add",
    "TNGWV_StatusText_GetStatusNumber",
    "TNGWV_Object_Update",
    "TNGWV_Repository_GetNativeError",
    "TNGWV_ObjectCriteria_Clear",
    "TNGWV_ObjectPropertyList_Free",
    "TNGWV_ObjectCriteria_Free",
    "TNGWV_Repository_Disconnect",
    "TNGWV_Kernel_Stop",
};

constexpr std::string_view kPrefix = "TNGWV_";

// The operations whose entries may carry :handle.
bool IsCreating(Operation op) {
  return op == Operation::kKernelStart || op == Operation::kConnectAndSignOn ||
         op == Operation::kCriteriaAllocate || op == Operation::kPropertyListAllocate;
}

// The operations whose entries may carry :out=.
bool HasNumberOutput(Operation op) {
  return op == Operation::kGetStatusNumber || op == Operation::kObjectUpdate ||
         op == Operation::kGetNativeError;
}

std::optional<Operation> FindOperation(std::string_view name) {
  // The prefix is optional: "TNGWV_Kernel_Stop" and "Kernel_Stop" both find kKernelStop. The rest
  // must match exactly, including case.
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    if (std::string_view(kNames[i]).substr(kPrefix.size()) == name) {
      return static_cast<Operation>(i);
    }
  }
  return std::nullopt;
}

// Digits only, no sign, from 1.
std::optional<std::uint64_t> ParseCallNumber(std::string_view text) {
  // 18 digits always fit in 64 bits, so the loop needs no overflow check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// An optional sign and digits, within 32 bits.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Ten digits are enough for 2147483648 and cannot overflow the 64-bit value. The range is
  // checked after the sign is applied, because -2147483648 is valid while 2147483648 is not.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// "3" gives calls 3 to 3, "2-5" gives 2 to 5, "4-" gives 4 and all later ones. On failure the rule
// may be partly filled.
bool ParseCalls(std::string_view text, FaultRule* rule) {
  if (text == "*") {
    rule->first_call = 1;
    rule->last_call = std::numeric_limits<std::uint64_t>::max();
    return true;
  }
  std::size_t dash = text.find('-');
  // Without a dash, substr takes the whole text, so this serves "N" as well as "N-M". "-5" has an
  // empty first number and is refused.
  auto first = ParseCallNumber(text.substr(0, dash));
  if (!first) return false;
  rule->first_call = *first;
  if (dash == std::string_view::npos) {
    rule->last_call = *first;
    return true;
  }
  std::string_view rest = text.substr(dash + 1);
  if (rest.empty()) {
    rule->last_call = std::numeric_limits<std::uint64_t>::max();
    return true;
  }
  auto last = ParseCallNumber(rest);
  if (!last || *last < *first) return false;
  rule->last_call = *last;
  return true;
}

// Splits off the text before the next `separator`, or all of it.
std::string_view Take(std::string_view* text, char separator) {
  std::size_t at = text->find(separator);
  std::string_view head = text->substr(0, at);
  // The separator goes too. A text that ended in it and one that had none are both left empty, so
  // callers must look for the separator before calling.
  text->remove_prefix(at == std::string_view::npos ? text->size() : at + 1);
  return head;
}

// Empty on success, else why the entry is refused.
std::string ParseEntry(std::string_view entry, FaultRule* rule) {
  // "Object_Update:2-3=-1:out=7" gives kObjectUpdate, calls 2 to 3, code -1 and output 7.
  std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return "expected OPERATION:CALLS=CODE";
  auto op = FindOperation(entry.substr(0, colon));
  if (!op) return "unknown operation";
  rule->operation = *op;
  std::string_view rest = entry.substr(colon + 1);
  std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return "expected CALLS=CODE";
  if (!ParseCalls(rest.substr(0, equals), rule)) return "CALLS must be N, N-M, N- or *";
  rest.remove_prefix(equals + 1);
  // Looked up before Take, so that a trailing colon, as in "=5:", still leads to an empty option,
  // which is refused as unknown.
  bool has_options = rest.find(':') != std::string_view::npos;
  auto code = ParseInt32(Take(&rest, ':'));
  if (!code) return "CODE must be a 32-bit number";
  rule->code = *code;
  while (has_options) {
    has_options = rest.find(':') != std::string_view::npos;
    std::string_view option = Take(&rest, ':');
    if (option == "handle") {
      if (!IsCreating(*op)) return ":handle needs a creating operation";
      if (rule->make_handle) return ":handle given twice";
      rule->make_handle = true;
    } else if (option.substr(0, 4) == "out=") {
      if (!HasNumberOutput(*op)) return ":out= needs an operation with a number output";
      if (rule->output) return ":out= given twice";
      auto value = ParseInt32(option.substr(4));
      if (!value) return ":out= needs a 32-bit number";
      rule->output = *value;
    } else {
      return "unknown option (expected handle or out=VALUE)";
    }
  }
  return std::string();
}

}  // namespace

const char* OperationName(Operation operation) {
  return kNames[static_cast<std::size_t>(operation)];
}

std::optional<std::vector<FaultRule>> ParseFaults(std::string_view text, std::string* error) {
  std::vector<FaultRule> rules;
  // The loop would take an empty text for one empty entry and refuse it.
  if (text.empty()) return rules;
  bool more = true;
  while (more) {
    // Likewise, a trailing comma makes a last, empty entry, which is an error.
    more = text.find(',') != std::string_view::npos;
    std::string_view entry = Take(&text, ',');
    FaultRule rule;
    std::string why = ParseEntry(entry, &rule);
    if (!why.empty()) {
      *error = "entry \"" + std::string(entry) + "\": " + why;
      return std::nullopt;
    }
    rules.push_back(rule);
  }
  return rules;
}

const FaultRule* FindRule(const std::vector<FaultRule>& rules, Operation operation,
                          std::uint64_t call) {
  for (const FaultRule& rule : rules) {
    // Both ends are inclusive. The pointer returned points into `rules` and holds only while that
    // vector is unchanged.
    if (rule.operation == operation && call >= rule.first_call && call <= rule.last_call) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace cawv
