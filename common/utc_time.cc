#include "utc_time.h"

#include <time.h>

#include <cstdio>

namespace cawv {

std::string UtcText(const std::tm& parts) {
  // Not strftime's %Y, which writes the years before 1000 in fewer digits.
  char text[80];  // "YYYY-MM-DDTHH:MM:SSZ", with room for any int of each field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string UtcText(std::time_t when) {
  std::tm parts;
  gmtime_r(&when, &parts);
  return UtcText(parts);
}

}  // namespace cawv
