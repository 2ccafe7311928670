/*
 * Lets from_chars do the reading, then refuses a text that is empty, overflows, leaves characters
 * unread or falls outside the given range.
 */
#include "numbers.h"

#include <charconv>
#include <system_error>

namespace cawv::documents {

std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace cawv::documents
