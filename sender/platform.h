// What cawvsend needs of the operating system, one file per platform
// (platform-posix.cc, platform-win32.cc).
#ifndef CAWV_SENDER_PLATFORM_H_
#define CAWV_SENDER_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace cawv::sender {

// Blocks the whole process for `milliseconds`; a signal does not shorten it.
void PlatformPause(std::uint32_t milliseconds);

// Whether standard input is a terminal (a console on Windows).
bool StandardInputIsTerminal();

// Reads all of standard input, as bytes, into `out`; at most `limit`
// bytes, one more is an error. False with `why` set when it cannot.
bool ReadStandardInput(std::size_t limit, std::string* out, std::string* why);

// Reads the open descriptor `fd` the same way, but only until a line end
// has come: a pipe whose writer keeps it open still gives its first line.
bool ReadDescriptorLine(int fd, std::size_t limit, std::string* out, std::string* why);

// Reads a file that holds a secret. POSIX: it must be a regular file that
// neither its group nor others may read (mode 0600 or 0400). Windows: it
// must be a regular file; its access list is not read.
bool ReadSecretFile(const std::string& path, std::size_t limit, std::string* out, std::string* why);

// Asks for a secret on the terminal with its echo off, and reads one line.
bool PromptHidden(const std::string& prompt, std::size_t limit, std::string* out, std::string* why);

}  // namespace cawv::sender

#endif  // CAWV_SENDER_PLATFORM_H_
