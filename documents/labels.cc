#include "labels.h"

#include <charconv>

#include "listing_json.h"

namespace cawv::documents {

std::string SeverityLabel(std::int32_t severity) {
  return std::to_string(severity) + " (" + SeverityName(severity) + ")";
}

void AppendStatusLabel(std::int32_t number, const std::optional<std::string>& text,
                       std::string* cell) {
  char digits[16];  // an int32 in decimal
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  cell->append(digits, end);
  if (text) {
    *cell += " (";
    *cell += *text;
    *cell += ')';
  }
}

std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text) {
  std::string label;
  AppendStatusLabel(number, text, &label);
  return label;
}

}  // namespace cawv::documents
