// Whole numbers typed on the command line.
#ifndef CAWV_ADMIN_NUMBERS_H_
#define CAWV_ADMIN_NUMBERS_H_

#include <optional>
#include <string_view>

namespace cawv::admin {

// Decimal digits with an optional leading "-" and nothing else, within
// [min, max]. Other bases are refused so that "010" or "0x10" never means
// something other than what was typed.
std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_NUMBERS_H_
