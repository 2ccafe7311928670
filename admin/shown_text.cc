#include "shown_text.h"

#include <utf8proc.h>

#include <algorithm>

namespace cawv::admin {
namespace {

constexpr char kEllipsis[] = "\xe2\x80\xa6";  // U+2026, the mark of a cut cell

// The bytes of the code point or escape that begins shown[i]; see
// TerminalText for the escapes it makes.
std::size_t UnitLength(std::string_view shown, std::size_t i) {
  std::size_t length = 1;
  if (shown[i] == '\\' && i + 1 < shown.size()) {
    switch (shown[i + 1]) {
      case 'x':
        length = 4;
        break;
      case 'u':
        length = 6;
        break;
      default:
        length = 2;
    }
  } else {
    while (i + length < shown.size() &&
           (static_cast<unsigned char>(shown[i + length]) & 0xc0) == 0x80) {
      ++length;
    }
  }
  return std::min(length, shown.size() - i);
}

}  // namespace

std::size_t TextWidth(std::string_view shown) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(shown.data());
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < shown.size()) {
    if (bytes[i] < 0x80) {  // every ASCII byte, as TerminalText leaves it, takes one
      ++width;
      ++i;
      continue;
    }
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(shown.size() - i), &code_point);
    if (length <= 0) {
      if ((bytes[i] & 0xc0) != 0x80) ++width;
      ++i;
      continue;
    }
    width += static_cast<std::size_t>(utf8proc_charwidth(code_point));
    i += static_cast<std::size_t>(length);
  }
  return width;
}

std::string CutText(std::string_view shown, std::size_t columns) {
  if (TextWidth(shown) <= columns) return std::string(shown);
  if (columns == 0) return "";
  std::string cut;
  std::size_t width = 0;
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t length = UnitLength(shown, i);
    std::string_view unit = shown.substr(i, length);
    if (width + TextWidth(unit) > columns - 1) break;
    cut += unit;
    width += TextWidth(unit);
    i += length;
  }
  return cut + kEllipsis;
}

}  // namespace cawv::admin
