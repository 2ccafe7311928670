/*
 * Asks questions on /dev/tty, whatever standard input and output are, with echo turned off. Open
 * saves the terminal's settings, installs signal handlers and silences the echo; the destructor
 * undoes this. The saved state is global because the handler needs it, so only one Terminal may
 * exist at a time.
 */
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "admin_error.h"
#include "terminal.h"

namespace cawv::admin {
namespace {

// What a signal handler needs to give the terminal its echo back.
int g_fd = -1;
termios g_saved;

constexpr int kRestoringSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction g_previous[sizeof kRestoringSignals / sizeof kRestoringSignals[0]];

// Restores the default action and raises the signal again, so that the process still ends by that
// signal. The second one stays pending until this handler returns, as a signal is blocked while
// its own handler runs.
extern "C" void RestoreAndRaise(int sig) {
  tcsetattr(g_fd, TCSANOW, &g_saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw AdminError("cannot write to the terminal");
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios quiet;
  if (tcgetattr(fd, &g_saved) != 0) {
    close(fd);
    return nullptr;
  }
  // The handler reads g_fd and g_saved, so both are set before it is installed, and it is
  // installed before echo goes off: a signal at any point in between finds usable settings.
  g_fd = fd;
  struct sigaction restore = {};
  restore.sa_handler = RestoreAndRaise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < sizeof kRestoringSignals / sizeof kRestoringSignals[0]; ++i) {
    sigaction(kRestoringSignals[i], &restore, &g_previous[i]);
  }
  quiet = g_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  // Flushing drops anything typed ahead, which would otherwise have shown.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() {
  tcsetattr(fd_, TCSANOW, &g_saved);
  for (std::size_t i = 0; i < sizeof kRestoringSignals / sizeof kRestoringSignals[0]; ++i) {
    sigaction(kRestoringSignals[i], &g_previous[i], nullptr);
  }
  g_fd = -1;
  close(fd_);
}

void Terminal::Ask(const std::string& prompt, Secret* answer) {
  WriteAll(fd_, prompt);
  answer->ReadLine([this](char* into) {
    for (;;) {
      // Only an interrupted read is repeated; end of input and errors both return false to
      // ReadLine.
      ssize_t got = read(fd_, into, 1);
      if (got == 1) return true;
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  });
  // The Enter key did not echo either.
  WriteAll(fd_, "\n");
}

}  // namespace cawv::admin
