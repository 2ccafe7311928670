// How every part writes a point in time: text in UTC, "YYYY-MM-DDTHH:MM:SSZ",
// always four digits of year (years 0 to 9999). Being of one width with the
// fields largest first, two such texts compare as the instants they stand
// for.
#ifndef CAWV_COMMON_UTC_TIME_H_
#define CAWV_COMMON_UTC_TIME_H_

#include <ctime>
#include <string>

namespace cawv {

// The text of a broken-down UTC time, its fields taken as they are.
std::string UtcText(const std::tm& parts);

// The text of a count of seconds since 1970-01-01T00:00:00Z.
std::string UtcText(std::time_t when);

}  // namespace cawv

#endif  // CAWV_COMMON_UTC_TIME_H_
