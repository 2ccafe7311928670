// What the fuzz targets share: standard output caught in memory, and a
// check that aborts with both sides shown, so that a finding explains itself.
#ifndef CAWV_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define CAWV_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cawv_fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& expected,
                              const std::string& actual) {
  fprintf(stderr, "PROPERTY FAILED: %s\n--- expected:\n%s\n--- actual:\n%s\n", what,
          expected.c_str(), actual.c_str());
  abort();
}

inline void ExpectEq(const char* what, const std::string& expected, const std::string& actual) {
  if (expected != actual) Fail(what, expected, actual);
}

inline void Expect(const char* what, bool holds) {
  if (!holds) Fail(what, "true", "false");
}

// File descriptor 1 becomes an in-memory file for the whole run; libFuzzer
// itself writes to standard error only.
inline void CaptureStdout() {
  int fd = memfd_create("stdout", 0);
  if (fd < 0 || dup2(fd, 1) < 0) abort();
  close(fd);
}

// What was written to standard output since the last call.
inline std::string TakeStdout() {
  fflush(stdout);
  off_t size = lseek(1, 0, SEEK_CUR);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0 && pread(1, &text[0], text.size(), 0) != size) abort();
  if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) abort();
  return text;
}

// The input as an argument vector: the pieces between zero bytes, since an
// argument can hold any byte but zero.
inline std::vector<std::string> SplitArguments(const unsigned char* data, size_t size,
                                               size_t max_count) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (args.size() == max_count) break;
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  return args;
}

}  // namespace cawv_fuzz

#endif  // CAWV_TESTS_FUZZ_FUZZ_SUPPORT_H_
