// A child whose standard input stays open until the test types into it, to
// see a program wait for a key.
#ifndef CAWV_TESTS_WINDOWS_INTERACTIVE_PROCESS_H_
#define CAWV_TESTS_WINDOWS_INTERACTIVE_PROCESS_H_

#include <chrono>
#include <string>

#include "support/process.h"

namespace cawv::test {

class InteractiveProcess {
 public:
  // Starts `options` (its stdin_data is ignored) with standard input a pipe.
  explicit InteractiveProcess(const ProcessOptions& options);
  InteractiveProcess(const InteractiveProcess&) = delete;
  InteractiveProcess& operator=(const InteractiveProcess&) = delete;
  ~InteractiveProcess();  // closes standard input and waits for the child

  // Collects output until standard output ends with `suffix`; false if the
  // child closed it first or `limit` passed.
  bool ReadUntil(const std::string& suffix, std::chrono::milliseconds limit);
  // Collects output for `period`; then whether the child is still running.
  bool StillRunningAfter(std::chrono::milliseconds period);
  // Writes `input` to standard input and closes it.
  void Type(const std::string& input);
  // Collects the rest of the output and the exit code.
  ProcessResult Wait();

 private:
  // Waits at most `limit` for output and collects it; false once both
  // outputs are closed.
  bool Collect(std::chrono::milliseconds limit);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  ProcessResult result_;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_WINDOWS_INTERACTIVE_PROCESS_H_
