#include "glob_regex.h"

#include <algorithm>
#include <cstdint>

namespace cawv {
namespace {

void AppendEscaped(char c, std::string* regex) {
  bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               static_cast<unsigned char>(c) >= 0x80;
  // In PostgreSQL's regular expressions a backslash before any other
  // character stands for that character, also inside brackets.
  if (!plain) regex->push_back('\\');
  regex->push_back(c);
}

// The length of the UTF-8 character that begins with `lead`.
std::size_t CharacterLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::optional<std::string> GlobToRegex(std::string_view glob) {
  std::string regex = "^";
  std::size_t at = 0;
  // The next character of the pattern, whole (UTF-8), and its code point
  // as SQLite compares them in a range.
  auto take = [&](std::string* text) {
    std::size_t length =
        std::min(CharacterLength(static_cast<unsigned char>(glob[at])), glob.size() - at);
    *text = glob.substr(at, length);
    at += length;
    std::uint32_t code = static_cast<unsigned char>((*text)[0]);
    if (length > 1) code &= 0x3fu >> (length - 1);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>((*text)[i]) & 0x3fu);
    }
    return code;
  };
  auto append = [](const std::string& character, std::string* into) {
    if (character.size() == 1) {
      AppendEscaped(character[0], into);
    } else {
      into->append(character);
    }
  };
  std::string character;
  while (at < glob.size()) {
    char c = glob[at];
    if (c == '*') {
      regex += ".*";
      ++at;
    } else if (c == '?') {
      regex += '.';
      ++at;
    } else if (c == '[') {
      // As SQLite reads a set: "^" first inverts it; a "]" first is a
      // member; every other character is a member, and "-" between two
      // members (not after a range, not before the closing "]") adds the
      // range from the one before to the one after, which adds nothing
      // when it runs backwards ("[z-a]" is "z"), so never reaches
      // PostgreSQL, which refuses such a range.
      ++at;
      std::string set = "[";
      if (at < glob.size() && glob[at] == '^') {
        set += '^';
        ++at;
      }
      if (at < glob.size() && glob[at] == ']') {
        set += "\\]";
        ++at;
      }
      std::optional<std::uint32_t> prior;  // a member that may start a range
      std::string prior_text;
      bool closed = false;
      while (at < glob.size()) {
        if (glob[at] == ']') {
          closed = true;
          ++at;
          break;
        }
        if (glob[at] == '-' && prior && at + 1 < glob.size() && glob[at + 1] != ']') {
          ++at;
          std::uint32_t last = take(&character);
          if (*prior <= last) {
            append(prior_text, &set);
            set += '-';
            append(character, &set);
          }
          prior.reset();
          continue;
        }
        prior = take(&character);
        prior_text = character;
        append(character, &set);
      }
      if (!closed) return std::nullopt;
      regex += set + "]";
    } else {
      take(&character);
      append(character, &regex);
    }
  }
  return regex + "$";
}

}  // namespace cawv
