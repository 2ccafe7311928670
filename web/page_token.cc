/*
 * Packs a kind letter and a list of fields into URL-safe text and unpacks it again. PageToken
 * prefixes each field with its length and encodes the whole; ReadPageToken undoes both steps and
 * checks each one. The decoder and the length rules admit a single spelling, so a token that reads
 * back is exactly what PageToken would write for those fields.
 */
#include "page_token.h"

#include <charconv>

namespace cawv::web {
namespace {

// A character's position is its six-bit value; FromBase64Url has the same mapping written out as
// ranges, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A token longer than this is no key of ours: the longest names are far
// shorter.
constexpr std::size_t kMaxTokenLength = 4096;

std::string Base64Url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters, two give three; the unused low bits are zero, which
  // the decoder insists on.
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> FromBase64Url(std::string_view text) {
  // A single character beyond a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    if (v < 0) return std::nullopt;
    // Old bits drop off the top harmlessly, since only the lowest `count` bits are still unread.
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // Only the one spelling of the bytes: the bits left over are zero.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

// Kind 'o' with "db" and "x:1" becomes "o2:db3:x:1" before encoding; the lengths let a field
// contain colons or digits.
std::string PageToken(char kind, const std::vector<std::string>& fields) {
  std::string bytes(1, kind);
  for (const std::string& field : fields) {
    bytes += std::to_string(field.size());
    bytes += ':';
    bytes += field;
  }
  return Base64Url(bytes);
}

std::optional<std::vector<std::string>> ReadPageToken(std::string_view token, char kind,
                                                      std::size_t field_count) {
  if (token.empty() || token.size() > kMaxTokenLength) return std::nullopt;
  std::optional<std::string> bytes = FromBase64Url(token);
  if (!bytes || bytes->empty() || (*bytes)[0] != kind) return std::nullopt;
  std::string_view rest = std::string_view(*bytes).substr(1);
  std::vector<std::string> fields;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    // Five digits are ample: 4096 characters decode to at most 3072 bytes.
    if (colon == std::string_view::npos || colon == 0 || colon > 5) return std::nullopt;
    // Digits alone, without a leading zero unless the length is 0.
    if (rest[0] == '0' && colon != 1) return std::nullopt;
    std::size_t length = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + colon, length);
    if (error != std::errc() || end != rest.data() + colon) return std::nullopt;
    rest.remove_prefix(colon + 1);
    // Checked before cutting, because substr would quietly shorten the field instead of failing.
    if (length > rest.size()) return std::nullopt;
    fields.emplace_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  if (fields.size() != field_count) return std::nullopt;
  return fields;
}

}  // namespace cawv::web
