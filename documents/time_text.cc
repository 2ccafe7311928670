/*
 * Turns typed text into an instant by trying it first as an age before `now`, then as a date with
 * an optional time. The date path reads fixed columns, and each read checks the length that later
 * indexing relies on. The parts then go through timegm and are compared as text with what was
 * typed, which refuses dates that do not exist.
 */
#include "time_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "numbers.h"
#include "utc_time.h"

namespace cawv::documents {
namespace {

// Digits only, exactly `count` of them (at most 9), at text[at].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return std::nullopt;
  std::string_view digits = text.substr(at, count);
  // from_chars alone would take a leading "-" as well.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::optional<std::time_t> Relative(std::string_view text, std::time_t now) {
  if (text.size() < 2) return std::nullopt;
  long long unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    default:
      return std::nullopt;
  }
  // At most about a thousand years back, far inside what time_t holds.
  std::optional<long long> count =
      ParseWholeNumber(text.substr(0, text.size() - 1), 0, 1000LL * 366 * 86400 / unit);
  // The minimum of 0 refuses "-5m"; "2w" gives 2 * 604800, an instant 1209600 seconds before
  // `now`.
  if (!count) return std::nullopt;
  return now - static_cast<std::time_t>(*count * unit);
}

}  // namespace

std::optional<std::time_t> ParseTimeText(std::string_view text, std::time_t now) {
  // No date ends in a unit letter, so trying the ages first cannot take one for an age.
  if (std::optional<std::time_t> ago = Relative(text, now)) return ago;
  return ParseDateTime(text);
}

std::optional<std::time_t> ParseDateTime(std::string_view text) {
  std::optional<int> year = Digits(text, 0, 4);
  std::optional<int> month = Digits(text, 5, 2);
  std::optional<int> day = Digits(text, 8, 2);
  // The day's digits end at column 10, so once all three reads succeed, text[4], text[7] and the
  // substr(10) below are in range.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    if (rest[0] != 'T' && rest[0] != ' ') return std::nullopt;
    std::optional<int> h = Digits(rest, 1, 2);
    std::optional<int> m = Digits(rest, 4, 2);
    if (!h || !m || rest[3] != ':') return std::nullopt;
    hour = *h;
    minute = *m;
    rest = rest.substr(6);
    if (!rest.empty() && rest[0] == ':') {
      std::optional<int> s = Digits(rest, 1, 2);
      if (!s) return std::nullopt;
      second = *s;
      rest = rest.substr(3);
    }
    if (rest == "Z") rest = {};
    if (!rest.empty()) return std::nullopt;
  }
  std::tm parts = {};
  parts.tm_year = *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm normalizes its argument in place, so the typed parts are kept aside: 2026-02-30 leaves
  // `parts` at 2026-03-02.
  const std::tm typed = parts;
  std::time_t when = timegm(&parts);
  // timegm carries 2026-02-30 over into March: such a date does not exist.
  if (UtcText(when) != UtcText(typed)) return std::nullopt;
  return when;
}

}  // namespace cawv::documents
