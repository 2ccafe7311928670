/*
 * Starts a program in its own session on a fresh pseudo-terminal and plays a fixed list of
 * exchanges against it. The master descriptor carries both directions: output is appended to one
 * transcript, which is searched for each prompt before an answer or signal goes out. After the
 * last exchange it reads until the program has closed the terminal, then drains the two output
 * pipes, reaps the child and reads the terminal modes left behind. A timeout skips the remaining
 * exchanges and kills the program first.
 */
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/process.h"

namespace cawv::test {
namespace {

// Long enough for a sanitizer build on a loaded machine.
constexpr int kWaitMs = 20000;

// Reads what the terminal shows until `until` is in the transcript, or the
// program closed the terminal when until is empty. False on timeout.
bool ReadTerminal(int master, const std::string& until, std::string* transcript) {
  for (;;) {
    // Searched before polling, because one read may bring two prompts; the second is then found
    // without waiting for output that would not come.
    if (!until.empty() && transcript->find(until) != std::string::npos) return true;
    pollfd fd = {master, POLLIN, 0};
    // The limit is for one wait, not the whole call: each chunk of output starts another 20
    // seconds.
    int ready = poll(&fd, 1, kWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    ssize_t got = read(master, buf, sizeof buf);
    if (got > 0) {
      transcript->append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // EIO: every descriptor of the terminal's other side is closed.
      return until.empty();
    }
  }
}

// Ends at end of file, which needs all write ends closed, the caller's own copy included.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      text.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<Exchange>& exchanges,
                             const TerminalStreams& streams) {
  int master = -1;
  int slave = -1;
  winsize window = {};
  if (streams.window) {
    window.ws_row = static_cast<unsigned short>(streams.window->first);
    window.ws_col = static_cast<unsigned short>(streams.window->second);
  }
  if (openpty(&master, &slave, nullptr, nullptr, streams.window ? &window : nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      (streams.input && pipe2(in, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = ExecArray(argv_text);
  std::vector<std::string> env_text = ChildEnvironment(env);
  std::vector<char*> envp = ExecArray(env_text);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // setsid comes first, as only a session leader can take a controlling terminal with TIOCSCTTY.
    // dup2 leaves the copies at 0, 1 and 2 open across execve, while the pipe originals close
    // there.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 ||
        dup2(streams.input ? in[0] : slave, 0) < 0 ||
        dup2(streams.output_on_terminal ? slave : out[1], 1) < 0 ||
        dup2(streams.error_on_terminal ? slave : err[1], 2) < 0) {
      _exit(127);
    }
    close(slave);
    close(master);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // If the parent kept this side open, reading the master would not end with EIO and the program's
  // end would look like a timeout.
  close(slave);
  close(out[1]);
  close(err[1]);
  if (streams.input) {
    close(in[0]);
    const std::string& input = *streams.input;
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      throw std::runtime_error("cannot write the standard input");
    }
    close(in[1]);
  }

  TerminalResult result;
  for (const Exchange& exchange : exchanges) {
    if (!ReadTerminal(master, exchange.prompt, &result.transcript)) {
      result.timed_out = true;
      break;
    }
    if (exchange.signal != 0) {
      kill(pid, exchange.signal);
      continue;
    }
    std::string typed = exchange.enter ? exchange.answer + "\n" : exchange.answer;
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
      throw std::runtime_error("cannot type on the terminal");
    }
  }
  if (!result.timed_out && !ReadTerminal(master, "", &result.transcript)) result.timed_out = true;
  // Killed before the draining and waitpid below, which have no time limit of their own.
  if (result.timed_out) kill(pid, SIGKILL);

  result.process.out = ReadAll(out[0]);
  result.process.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.process.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.process.term_signal = WTERMSIG(status);
  // Asked through the master, so it has to come before that is closed; a failed call reports both
  // modes as off.
  termios settings;
  bool got = tcgetattr(master, &settings) == 0;
  result.echo_after = got && (settings.c_lflag & ECHO) != 0;
  result.canonical_after = got && (settings.c_lflag & ICANON) != 0;
  close(master);
  return result;
}

}  // namespace cawv::test
