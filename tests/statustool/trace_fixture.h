// What the Calvorn2 unit tests share: standard output caught in a file, the
// trace module put back to its start between cases, and an environment
// without any spelling of "TMP".
#ifndef CAWV_TESTS_STATUSTOOL_TRACE_FIXTURE_H_
#define CAWV_TESTS_STATUSTOOL_TRACE_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace calvorn2_test {

// Sends file descriptor 1 to a file until Finish. Test assertions write to
// standard output too, so make them only after Finish.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path);
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;
  ~StdoutToFile();
  // Restores standard output and returns what was written meanwhile.
  std::string Finish();

 private:
  std::string path_;
  int saved_fd_ = -1;
};

// Removes every variable whose name is "TMP" in any case.
void UnsetTmpVariables();

// Names in a directory, sorted; "." and ".." left out.
std::vector<std::string> ListDirectory(const std::string& path);

// Contents of a file; "<unreadable>" when it cannot be read.
std::string FileText(const std::string& path);

// Creates or replaces a file with `text`; false when it cannot.
bool WriteFile(const std::string& path, const std::string& text);

// Resets the trace and the TMP variables before and after each test, and
// gives the environment back as it was.
class TraceTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Between the cases of a table: the trace back at its start, and no TMP,
  // which TempDir would otherwise take for the parent of its directories.
  static void StartCase();

 private:
  std::map<std::string, std::string> saved_tmp_;
};

}  // namespace calvorn2_test

#endif  // CAWV_TESTS_STATUSTOOL_TRACE_FIXTURE_H_
