#include "terminal_text.h"

namespace cawv {
namespace {

void AppendHex(unsigned char byte, const char* prefix, std::string* shown) {
  constexpr char kDigits[] = "0123456789abcdef";
  *shown += prefix;
  *shown += kDigits[byte >> 4];
  *shown += kDigits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence of two or more bytes that
// begins text[i], or 0: overlong forms, surrogates and code points above
// U+10FFFF are not well-formed, so that no other spelling of a control
// character slips through.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

void AppendTerminalText(std::string_view text, std::string* out) {
  std::string& shown = *out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII other than the backslash goes as it is.
    std::size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7f && text[plain] != '\\') {
      ++plain;
    }
    if (plain > i) {
      shown.append(text, i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\') shown += '\\';
      shown += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '\t':
          shown += "\\t";
          break;
        case '\n':
          shown += "\\n";
          break;
        case '\r':
          shown += "\\r";
          break;
        case 0x1b:
          shown += "\\e";
          break;
        default:
          AppendHex(c, "\\x", &shown);
      }
      ++i;
      continue;
    }
    std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      AppendHex(c, "\\x", &shown);
      ++i;
    } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      AppendHex(static_cast<unsigned char>(text[i + 1]), "\\u00", &shown);
      i += 2;
    } else {
      shown.append(text, i, length);
      i += length;
    }
  }
}

std::string TerminalText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  AppendTerminalText(text, &shown);
  return shown;
}

}  // namespace cawv
