/*
 * Runs a child on three pipes and gathers both of its outputs in result_ while the caller decides
 * when input arrives. Reading goes through Collect, which polls both outputs together, so a child
 * that fills one pipe is not left blocked while the other is awaited. The exit status can be taken
 * only once, so StillRunningAfter and Wait share reaped_. The destructor waits without a limit, so
 * a child that ignores the end of its input holds up the test.
 */
#include "interactive_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cawv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps the child from holding the write end of its own input, which would hide the
// end of file from it; the copies dup2 makes do not carry the flag.
void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

InteractiveProcess::InteractiveProcess(const ProcessOptions& options) {
  int in[2];
  int out[2];
  int err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);

  std::vector<std::string> args = {options.argv0.empty() ? options.program : options.argv0};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv points into args, and envp below into entries, so neither vector may change before
  // execve.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Only the variables given and PATH, as RunProcess passes them.
  std::vector<std::string> entries;
  for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
  const char* path = std::getenv("PATH");
  if (path != nullptr && options.env.count("PATH") == 0)
    entries.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // If the parent kept a write end open, that output would never report end of file and Wait would
  // not return.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Applies to the whole test process: when the child has closed its input, the write in Type
  // fails with an error instead of a fatal signal.
  signal(SIGPIPE, SIG_IGN);
}

InteractiveProcess::~InteractiveProcess() { Wait(); }

bool InteractiveProcess::Collect(std::chrono::milliseconds limit) {
  pollfd fds[2];
  int n = 0;
  int out_i = -1;
  int err_i = -1;
  if (out_fd_ >= 0) {
    fds[n] = {out_fd_, POLLIN, 0};
    out_i = n++;
  }
  if (err_fd_ >= 0) {
    fds[n] = {err_fd_, POLLIN, 0};
    err_i = n++;
  }
  if (n == 0) return false;
  int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(limit.count()));
  if (ready < 0 && errno != EINTR) return false;
  char buf[4096];
  auto drain = [&](int index, int* fd, std::string* sink) {
    // A hang-up without data also sets revents; read then returns 0 and the descriptor is closed.
    if (index < 0 || fds[index].revents == 0) return;
    ssize_t got = read(*fd, buf, sizeof buf);
    if (got > 0) {
      sink->append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      CloseFd(fd);
    }
  };
  if (ready > 0) {
    drain(out_i, &out_fd_, &result_.out);
    drain(err_i, &err_fd_, &result_.err);
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// The suffix must end all output so far: "key" no longer matches once "key\n" has arrived.
bool InteractiveProcess::ReadUntil(const std::string& suffix, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!EndsWith(result_.out, suffix)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A remainder under one millisecond rounds to 0 and ends here; a negative limit would make
    // poll wait forever.
    if (left.count() <= 0 || out_fd_ < 0) return false;
    Collect(left);
  }
  return true;
}

bool InteractiveProcess::StillRunningAfter(std::chrono::milliseconds period) {
  Clock::time_point deadline = Clock::now() + period;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // With both outputs closed Collect returns at once, so sleeping out the rest avoids a busy
    // loop.
    if (!Collect(left)) std::this_thread::sleep_for(left);
  }
  if (reaped_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
  return false;
}

void InteractiveProcess::Type(const std::string& input) {
  if (in_fd_ >= 0 && !input.empty()) {
    ssize_t ignored = write(in_fd_, input.data(), input.size());
    (void)ignored;
  }
  CloseFd(&in_fd_);
}

// Input is closed first so that a child waiting for a key sees end of file, and the outputs are
// drained before waitpid because a child blocked on a full pipe cannot exit. A second call returns
// the same result.
ProcessResult InteractiveProcess::Wait() {
  CloseFd(&in_fd_);
  while (Collect(std::chrono::milliseconds(-1))) {
  }
  if (!reaped_ && pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
  }
  return result_;
}

}  // namespace cawv::test
