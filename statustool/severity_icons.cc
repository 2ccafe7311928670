#include "severity_icons.h"

namespace {

// Indexed by the severity code; each name in a field of 16 characters,
// terminator and zero fill included.
const char kIconNames[7][16] = {
    // 7 names of up to 15 characters
    "Normal Green", "No color change", "Warning Yellow", "Minor Yellow",
    "Major Yellow", "Critical Red",    "Down Black",
};

const char kUnknownIcon[] = "Unknown";

}  // namespace

const char* SeverityIconName(int32_t severity_code) {
  const int32_t count = static_cast<int32_t>(sizeof kIconNames / sizeof kIconNames[0]);
  if (severity_code < 0 || severity_code >= count) return kUnknownIcon;
  return kIconNames[severity_code];
}
