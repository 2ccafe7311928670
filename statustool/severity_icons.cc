/*
 * Turns severity codes into colour names by table lookup.
 */
#include "severity_icons.h"

#include "cawvapi_severity.h"

namespace {

const char kUnknownIcon[] = "Unknown";

}  // namespace

const char* SeverityIconName(int32_t severity_code) {
  // The code is signed: -1 would index before the table.
  if (severity_code < 0 || severity_code >= kSeverityColourCount) return kUnknownIcon;
  return kSeverityColourNames[severity_code];
}
