// Name globs on a server: PostgreSQL has no GLOB, so a pattern becomes the
// regular expression that matches the same names.
#ifndef CAWV_STORE_SERVER_GLOB_REGEX_H_
#define CAWV_STORE_SERVER_GLOB_REGEX_H_

#include <optional>
#include <string>
#include <string_view>

namespace cawv {

// The POSIX regular expression (PostgreSQL's `~`) that matches what the
// GLOB pattern matches: * ? [...] [^...], case-sensitive, as SQLite's
// GLOB; none for a pattern that matches nothing (an unclosed "[").
std::optional<std::string> GlobToRegex(std::string_view glob);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_GLOB_REGEX_H_
