// Runs a program as a user would, with a scrubbed environment, and captures
// what it wrote and how it ended.
#ifndef CAWV_TESTS_SUPPORT_PROCESS_H_
#define CAWV_TESTS_SUPPORT_PROCESS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cawv::test {

struct ProcessOptions {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // arguments after the program name
  // The whole environment of the child: nothing is inherited, except that
  // sanitizer settings (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) and PATH
  // are passed on when set and not given here.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_data;  // none: standard input is /dev/null
  std::string cwd;                        // empty: the test's own directory
  // argv[0] as the child sees it; empty: the program path.
  std::string argv0;
};

struct ProcessResult {
  int exit_code = -1;   // -1 when the child did not exit normally
  int term_signal = 0;  // the signal that ended the child, if any
  std::string out;      // standard output
  std::string err;      // standard error
};

ProcessResult RunProcess(const ProcessOptions& options);

// A child started in the background, for tests that need processes at once.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const ProcessOptions& options);
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();  // waits for the child if Wait was not called
  ProcessResult Wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ProcessResult> result_;
};

// A child's whole environment as NAME=VALUE entries: `env`, plus the
// settings passed on as ProcessOptions::env describes.
std::vector<std::string> ChildEnvironment(std::map<std::string, std::string> env);

// Pointers to each text and a final null, as execve takes its arguments and
// environment; valid while `texts` is.
std::vector<char*> ExecArray(std::vector<std::string>& texts);

// Contents of a file, or nullopt if it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace cawv::test

#endif  // CAWV_TESTS_SUPPORT_PROCESS_H_
