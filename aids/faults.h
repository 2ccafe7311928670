// The script of CAWVAPI_FAULTS: which calls of which operation return what.
#ifndef CAWV_AIDS_FAULTS_H_
#define CAWV_AIDS_FAULTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cawv {

enum class Operation {
  kKernelStart,
  kConnectAndSignOn,
  kCriteriaAllocate,
  kCriteriaAdd,
  kPropertyListAllocate,
  kPropertyListAdd,
  kGetStatusNumber,
  kObjectUpdate,
  kGetNativeError,
  kCriteriaClear,
  kPropertyListFree,
  kCriteriaFree,
  kDisconnect,
  kKernelStop,
};
constexpr std::size_t kOperationCount = 14;

// The exported name, "TNGWV_Kernel_Start" and so on.
const char* OperationName(Operation operation);

// One entry OPERATION:CALLS=CODE[:handle][:out=VALUE].
struct FaultRule {
  Operation operation = Operation::kKernelStart;
  std::uint64_t first_call = 1;  // counted from 1
  std::uint64_t last_call = 1;   // UINT64_MAX: every later call too
  std::int32_t code = 0;
  bool make_handle = false;            // a creating call still hands out a handle
  std::optional<std::int32_t> output;  // stored through the call's number output
};

// Parses the whole variable. An empty text scripts nothing. On a malformed
// text returns nullopt and says which entry and why in `error`.
std::optional<std::vector<FaultRule>> ParseFaults(std::string_view text, std::string* error);

// The rule that decides call number `call` of `operation`, or null.
const FaultRule* FindRule(const std::vector<FaultRule>& rules, Operation operation,
                          std::uint64_t call);

}  // namespace cawv

#endif  // CAWV_AIDS_FAULTS_H_
