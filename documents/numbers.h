// Whole numbers typed on a command line or in a query.
#ifndef CAWV_DOCUMENTS_NUMBERS_H_
#define CAWV_DOCUMENTS_NUMBERS_H_

#include <optional>
#include <string_view>

namespace cawv::documents {

// Decimal digits with an optional leading "-" and nothing else, within
// [min, max]. Other bases are refused so that "010" or "0x10" never means
// something other than what was typed.
std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max);

}  // namespace cawv::documents

#endif  // CAWV_DOCUMENTS_NUMBERS_H_
