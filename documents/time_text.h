// Points in time typed on a command line or in a query.
#ifndef CAWV_DOCUMENTS_TIME_TEXT_H_
#define CAWV_DOCUMENTS_TIME_TEXT_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace cawv::documents {

// The forms a user may type, all in UTC as the repository keeps its times:
//   2026-12-18               midnight of that day
//   2026-12-18T09:30         also with seconds, a trailing Z, or a blank for T
//   90s 15m 12h 7d 2w        that long before `now`
// Returns the instant the text stands for, or none for anything else (a
// date that does not exist included).
std::optional<std::time_t> ParseTimeText(std::string_view text, std::time_t now);

// As ParseTimeText, but only the dates and date-times, not the ages.
std::optional<std::time_t> ParseDateTime(std::string_view text);

}  // namespace cawv::documents

#endif  // CAWV_DOCUMENTS_TIME_TEXT_H_
