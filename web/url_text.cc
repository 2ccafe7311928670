/*
 * Splits a raw request target into decoded segments and query pairs, and encodes text for use in a
 * URL. ParseTarget cuts at the raw separators first and decodes each piece afterwards, so an
 * escaped "/" or "&" stays part of its piece. A single bad escape makes the whole target none.
 */
#include "url_text.h"

namespace cawv::web {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else {
      // A plain char may be signed, and a negative one would index outside kHex; as unsigned, byte
      // 0xE9 becomes "%E9".
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::optional<std::string> PercentDecoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A digit past the end counts as a bad one, so "%4" at the end is refused; "%41" gives 4 *
      // 16 + 1 = 65, "A".
      int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Target> ParseTarget(std::string_view raw) {
  if (raw.empty() || raw[0] != '/') return std::nullopt;
  std::string_view path = raw;
  std::string_view query;
  if (std::size_t mark = raw.find('?'); mark != std::string_view::npos) {
    path = raw.substr(0, mark);
    query = raw.substr(mark + 1);
  }
  if (std::size_t hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  Target target;
  path.remove_prefix(1);
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    // "+" is itself in a path and a blank only in a query. Empty segments are kept: "/a//b" gives
    // "a", "", "b".
    std::optional<std::string> segment = PercentDecoded(path.substr(0, slash), false);
    if (!segment) return std::nullopt;
    target.segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    // "/objects/" is "/objects" with an empty last segment.
    if (path.empty()) target.segments.emplace_back();
  }
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" divides, so "x=1=2" has the value "1=2"; without one, the whole pair is
    // the key and its value is blank.
    std::size_t equals = pair.find('=');
    std::optional<std::string> key = PercentDecoded(pair.substr(0, equals), true);
    std::optional<std::string> value = PercentDecoded(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!key || !value) return std::nullopt;
    target.query.emplace_back(std::move(*key), std::move(*value));
  }
  return target;
}

}  // namespace cawv::web
