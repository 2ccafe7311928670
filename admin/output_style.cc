/*
 * Turns facts already gathered about a terminal into an OutputStyle, making no system calls, so
 * the result depends on the arguments alone.
 */
#include "output_style.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace cawv::admin {
namespace {

constexpr std::size_t kDefaultColumns = 80;

// A positive decimal number and nothing else; "120x" or "0" are not widths.
std::optional<std::size_t> ParseColumns(const char* text) {
  // The digit test also turns away an empty string, a sign and leading spaces.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  std::string_view digits(text);
  std::size_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // from_chars stops at the first character it cannot use: for "120x" it yields 120 with `end` at
  // the "x", short of the text's end. A number too large for size_t sets `error`.
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

OutputStyle ChooseOutputStyle(bool is_terminal, std::optional<std::size_t> window_columns,
                              const char* columns_env, const char* no_color_env) {
  OutputStyle style;
  if (!is_terminal) return style;
  style.terminal = true;
  if (window_columns && *window_columns > 0) {
    style.columns = *window_columns;
  } else {
    style.columns = ParseColumns(columns_env).value_or(kDefaultColumns);
  }
  style.colour = no_color_env == nullptr || *no_color_env == '\0';
  return style;
}

}  // namespace cawv::admin
