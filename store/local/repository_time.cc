#include "repository_time.h"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace cawv {

std::string RepositoryTimeText(UtcInstant when) {
  // Not system_clock::to_time_t, which counts in nanoseconds on the way
  // and overflows after 2262.
  std::time_t seconds = static_cast<std::time_t>(when.time_since_epoch().count());
  std::tm parts;
  gmtime_r(&seconds, &parts);
  // Not strftime's %Y, which writes the years before 1000 in fewer digits.
  char text[80];  // "YYYY-MM-DDTHH:MM:SSZ", with room for any int of each field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

UtcInstant UtcNow() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace cawv
