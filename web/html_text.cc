/*
 * Escapes text for HTML by decoding it one UTF-8 character at a time, so that each decision falls
 * on a code point and not on a byte. AppendHtml does the work and adds to what the string already
 * holds; Html wraps it for a new string. Characters that need no change are copied as their
 * original bytes.
 */
#include "html_text.h"

#include <utf8proc.h>

namespace cawv::web {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Carriage return counts as a control, so "\r\n" comes out as U+FFFD and a newline. The second
// range is DEL and the C1 controls, 0x7f to 0x9f.
bool IsControl(utf8proc_int32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c < 0xa0);
}

}  // namespace

void AppendHtml(std::string_view text, std::string* out) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &c);
    if (length <= 0) {
      // One byte that starts no character goes; the next one is read anew.
      *out += kReplacement;
      ++bytes;
      --left;
      continue;
    }
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        if (IsControl(c)) {
          *out += kReplacement;
        } else {
          out->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        }
    }
    bytes += length;
    left -= length;
  }
}

std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  AppendHtml(text, &out);
  return out;
}

}  // namespace cawv::web
