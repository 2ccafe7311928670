/*
 * Forks a program with pipes on its standard streams and collects its output and its end. Spawn
 * starts the child, Pump moves data until the pipes are closed, and Reap then fetches the status.
 * Reaping comes last because a child blocked on a full output pipe would never exit. RunProcess
 * does the three steps in one call, while BackgroundProcess leaves the last two to Wait.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cawv::test {
namespace {

void MakePipe(int fds[2]) {
  // Close-on-exec keeps these descriptors out of other children started meanwhile; a stray copy of
  // a write end would hold back end-of-file. The copies dup2 makes on 0, 1 and 2 do not carry the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Starts the child; returns its pid and the parent's ends of its pipes.
int Spawn(const ProcessOptions& options, int* in_fd, int* out_fd, int* err_fd) {
  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  if (options.stdin_data) MakePipe(in);
  MakePipe(out);
  MakePipe(err);

  // The argument and environment arrays are built before the fork: in a child of a threaded
  // process, allocating memory between fork and execve could deadlock.
  std::vector<std::string> args;
  args.push_back(options.argv0.empty() ? options.program : options.argv0);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = ExecArray(args);
  std::vector<std::string> env_entries = ChildEnvironment(options.env);
  std::vector<char*> envp = ExecArray(env_entries);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int stdin_fd = options.stdin_data ? in[0] : open("/dev/null", O_RDONLY);
    if (stdin_fd < 0 || dup2(stdin_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
      // _exit skips the exit handlers and the stdio buffers copied from the parent. A failed setup
      // or execve thus shows up as exit code 127, as in a shell.
      _exit(127);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // execve does not search PATH, and a relative program path is resolved after the chdir above.
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (options.stdin_data) close(in[0]);
  // The parent must drop its copies of the write ends, or the reads in Pump would never see
  // end-of-file.
  close(out[1]);
  close(err[1]);
  *in_fd = in[1];
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

// Feeds standard input and drains both outputs until the child closes them.
void Pump(int in_fd, const std::string& input, int out_fd, int err_fd, std::string* out,
          std::string* err) {
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child end-of-file.
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // A child may exit without reading all its input; the write must then fail with EPIPE instead of
  // killing the test program.
  signal(SIGPIPE, SIG_IGN);
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    auto drain = [&](int idx, int* fd, std::string* sink) {
      // Any event counts, not just POLLIN: a hang-up is reported as POLLHUP, and the read then
      // returns the remaining data or 0. Each round reads at most one buffer, and a closed
      // descriptor becomes -1 and leaves the poll set.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = read(*fd, buf, sizeof buf);
      if (got > 0) {
        sink->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
      }
    };
    drain(out_i, &out_fd, out);
    drain(err_i, &err_fd, err);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A child that has stopped reading is no error here: the rest of the input counts as
      // written, so the pipe is closed.
      if (put < 0 && errno != EINTR) written = input.size();
      if (written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
}

ProcessResult Reap(int pid, ProcessResult result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

}  // namespace

std::vector<std::string> ChildEnvironment(std::map<std::string, std::string> env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
    const char* value = std::getenv(name);
    // A name given by the caller wins, even with an empty value.
    if (value != nullptr && env.count(name) == 0) env[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> ExecArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers lead into the strings themselves, so the vector must not be changed while they
  // are in use.
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  int in_fd, out_fd, err_fd;
  int pid = Spawn(options, &in_fd, &out_fd, &err_fd);
  ProcessResult result;
  Pump(in_fd, options.stdin_data.value_or(""), out_fd, err_fd, &result.out, &result.err);
  return Reap(pid, result);
}

BackgroundProcess::BackgroundProcess(const ProcessOptions& options) {
  int in_fd;
  ProcessOptions quiet = options;
  // The child reads /dev/null. Its output is not read before Wait, so one that writes more than a
  // pipe holds pauses until then.
  quiet.stdin_data.reset();
  pid_ = Spawn(quiet, &in_fd, &out_fd_, &err_fd_);
}

BackgroundProcess::~BackgroundProcess() {
  if (!result_) Wait();
}

ProcessResult BackgroundProcess::Wait() {
  // The child can be reaped and its pipes drained only once, so the result is kept for later calls
  // and for the destructor.
  if (!result_) {
    ProcessResult result;
    Pump(-1, "", out_fd_, err_fd_, &result.out, &result.err);
    result_ = Reap(pid_, result);
  }
  return *result_;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace cawv::test
