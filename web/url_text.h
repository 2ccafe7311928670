// The parts of a request's target: its path split on the raw "/", each
// segment and each query value percent-decoded here, never before.
#ifndef CAWV_WEB_URL_TEXT_H_
#define CAWV_WEB_URL_TEXT_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cawv::web {

// %XX for every byte but A-Z a-z 0-9 - . _ ~, "/" included: one segment of
// a path or one query value.
std::string PercentEncoded(std::string_view text);

// The bytes that %XX stand for; with `plus_is_space` (query values) "+" is
// a blank. None for a "%" not followed by two hex digits.
std::optional<std::string> PercentDecoded(std::string_view text, bool plus_is_space);

// A target "/a/b%2Fc?x=1&y=2" as its parts.
struct Target {
  std::vector<std::string> segments;                       // decoded: {"a", "b/c"}; {} for "/"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

// None when the target does not start with "/" or holds a bad escape.
std::optional<Target> ParseTarget(std::string_view raw);

}  // namespace cawv::web

#endif  // CAWV_WEB_URL_TEXT_H_
