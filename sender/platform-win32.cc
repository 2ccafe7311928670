/*
 * Does the platform work with the C runtime's descriptors and the console API. The three readers
 * share one loop over a descriptor in binary mode, so carriage returns reach the caller as they
 * came. The prompt talks to the console behind standard input and puts its mode back before it
 * returns.
 */
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace cawv::sender {
namespace {

// Replaces `out` with what the descriptor gives, up to and including `limit` bytes. With
// `first_line` it stops after the block that brought a line feed, and the rest of that block stays
// in `out` for the caller to cut. After a failure `out` may hold the blocks read so far.
bool ReadAll(int fd, std::size_t limit, std::string* out, std::string* why, const std::string& what,
             bool first_line = false) {
  out->clear();
  char buffer[64 * 1024];  // one read's worth: 64 KiB
  for (;;) {
    int got = _read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      *why = "cannot read " + what + ": " + strerror(errno);
      return false;
    }
    if (out->size() + static_cast<std::size_t>(got) > limit) {
      *why = what + " holds more than " + std::to_string(limit) + " bytes";
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(got));
    if (first_line && out->find('\n') != std::string::npos) return true;
  }
}

}  // namespace

void PlatformPause(std::uint32_t milliseconds) { Sleep(milliseconds); }

// _isatty answers with some nonzero value, not necessarily 1, hence the comparison with 0.
bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool ReadStandardInput(std::size_t limit, std::string* out, std::string* why) {
  // The bytes as they are: a text-mode stream would drop CRs and stop at ^Z.
  _setmode(_fileno(stdin), _O_BINARY);
  return ReadAll(_fileno(stdin), limit, out, why, "standard input");
}

bool ReadDescriptorLine(int fd, std::size_t limit, std::string* out, std::string* why) {
  // The descriptor stays in binary mode afterwards; the old mode is not put back.
  _setmode(fd, _O_BINARY);
  return ReadAll(fd, limit, out, why, "descriptor " + std::to_string(fd), true);
}

// Windows keeps no mode bits that say who may read a file; the file's
// access list is the user's to keep (a folder of one's own profile).
bool ReadSecretFile(const std::string& path, std::size_t limit, std::string* out,
                    std::string* why) {
  int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct _stat info;
  bool ok = false;
  // Each branch falls through to the _close below, so the descriptor is released whether or not
  // the file was read.
  if (_fstat(fd, &info) != 0) {
    *why = "cannot read " + path + ": " + strerror(errno);
  } else if ((info.st_mode & _S_IFREG) == 0) {
    *why = path + " is not a regular file";
  } else {
    ok = ReadAll(fd, limit, out, why, path);
  }
  _close(fd);
  return ok;
}

bool PromptHidden(const std::string& prompt, std::size_t limit, std::string* out,
                  std::string* why) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a handle that is no console, such as a pipe or a file, so this call
  // tests the input and also saves the mode to restore.
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    *why = "standard input is not a console";
    return false;
  }
  // Only the echo bit is cleared; the other bits of the console's mode stay as they were.
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  // The prompt goes to standard error, which leaves standard output to the report.
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  out->clear();
  bool ok = true;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadConsoleA(input, &c, 1, &got, nullptr) || got == 0 || c == '\n') break;
    // Enter arrives as a carriage return and a line feed: the first is skipped and the second ends
    // the loop, so neither becomes part of the password.
    if (c == '\r') continue;
    if (out->size() >= limit) {
      *why = "the password is longer than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    *out += c;
  }
  // Reached by break from the loop in every case, a password that is too long included, so the
  // echo is not left off.
  SetConsoleMode(input, mode);
  // With the echo off the Enter key moved no cursor, so the line end is written here.
  std::fputs("\n", stderr);
  return ok;
}

}  // namespace cawv::sender
