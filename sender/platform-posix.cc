/*
 * Does the platform work with POSIX calls. Standard input, a descriptor and a secret file share
 * one read loop, which caps the size and can stop at a line end, while the prompt reads the
 * terminal byte by byte. Descriptors opened here are closed here; one that was passed in stays
 * open.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform.h"

namespace cawv::sender {
namespace {

// Takes errno as it stands, so it belongs directly after the failed call, before another can
// change it.
std::string Reason(const std::string& what) { return what + ": " + strerror(errno); }

// Reads until the end, or until more than `limit` bytes have come.
bool ReadAll(int fd, std::size_t limit, std::string* out, std::string* why, const std::string& what,
             bool first_line = false) {
  out->clear();
  char buffer[64 * 1024];  // one read's worth: 64 KiB
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      // A signal came before any byte did; nothing is lost by reading again.
      if (errno == EINTR) continue;
      *why = Reason("cannot read " + what);
      return false;
    }
    // Tested before the append, so `out` never grows past the limit: with 4096, a total of 4096
    // bytes passes and 4097 fails.
    if (out->size() + static_cast<std::size_t>(got) > limit) {
      *why = what + " holds more than " + std::to_string(limit) + " bytes";
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(got));
    // Bytes that came in the same block after the line end stay in `out`; the caller cuts them
    // off.
    if (first_line && out->find('\n') != std::string::npos) return true;
  }
}

}  // namespace

void PlatformPause(std::uint32_t milliseconds) {
  struct timespec wait;
  // 1500 ms becomes 1 s and 500000000 ns. The remainder keeps tv_nsec below one second, which
  // nanosleep requires.
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // An interrupted nanosleep stores the time left in `wait`, so the next turn sleeps only the
  // rest.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadStandardInput(std::size_t limit, std::string* out, std::string* why) {
  return ReadAll(STDIN_FILENO, limit, out, why, "standard input");
}

bool ReadDescriptorLine(int fd, std::size_t limit, std::string* out, std::string* why) {
  return ReadAll(fd, limit, out, why, "descriptor " + std::to_string(fd), true);
}

bool ReadSecretFile(const std::string& path, std::size_t limit, std::string* out,
                    std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = Reason("cannot open " + path);
    return false;
  }
  struct stat info;
  bool ok = false;
  // Asks about the open descriptor, not the path, so the file checked is the one that is read.
  if (fstat(fd, &info) != 0) {
    *why = Reason("cannot read " + path);
  } else if (!S_ISREG(info.st_mode)) {
    *why = path + " is not a regular file";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];  // four octal digits and the zero
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *why =
        path + " may be read or written by its group or others (mode " + mode + "); make it 0600";
  } else {
    ok = ReadAll(fd, limit, out, why, path);
  }
  close(fd);
  return ok;
}

bool PromptHidden(const std::string& prompt, std::size_t limit, std::string* out,
                  std::string* why) {
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    *why = Reason("cannot open the terminal");
    return false;
  }
  struct termios before;
  // When the settings cannot be read they are neither changed nor put back.
  bool restore = tcgetattr(tty, &before) == 0;
  if (restore) {
    struct termios hidden = before;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line end is still echoed with ECHO off, so the cursor moves on after the hidden answer.
    hidden.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  (void)!write(tty, prompt.data(), prompt.size());
  out->clear();
  bool ok = true;
  for (;;) {
    char c;
    ssize_t got = read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    // Exactly `limit` bytes are accepted; the next one before the line end is refused.
    if (out->size() >= limit) {
      *why = "the password is longer than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    *out += c;
  }
  // The loop is left by break even for a password that is too long, so the echo comes back on that
  // path too. The flush drops what is left of the typed line.
  if (restore) tcsetattr(tty, TCSAFLUSH, &before);
  close(tty);
  return ok;
}

}  // namespace cawv::sender
