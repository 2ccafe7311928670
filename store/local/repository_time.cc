#include "repository_time.h"

#include <ctime>

#include "utc_time.h"

namespace cawv {

std::string RepositoryTimeText(UtcInstant when) {
  // Not system_clock::to_time_t, which counts in nanoseconds on the way
  // and overflows after 2262.
  return UtcText(static_cast<std::time_t>(when.time_since_epoch().count()));
}

UtcInstant UtcNow() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace cawv
