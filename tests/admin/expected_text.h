// Pieces of the expected outputs that several admin test files build on.
#ifndef CAWV_TESTS_ADMIN_EXPECTED_TEXT_H_
#define CAWV_TESTS_ADMIN_EXPECTED_TEXT_H_

#include <sys/stat.h>

#include <string>
#include <vector>

namespace cawv::test {

// The last line of every refused command line.
inline constexpr char kHint[] = "Run with --help for more information.\n";

// The lines, each followed by `end`.
inline std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// `piece` `times` times over.
inline std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The permission bits of a file, 0 when it is not there.
inline unsigned ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace cawv::test

#endif  // CAWV_TESTS_ADMIN_EXPECTED_TEXT_H_
