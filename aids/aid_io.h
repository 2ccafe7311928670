// Where the testing aids write, one file per platform (aid_io-posix.cc,
// aid_io-win32.cc): the file that CAWVAPI_JOURNAL names, and standard error.
#ifndef CAWV_AIDS_AID_IO_H_
#define CAWV_AIDS_AID_IO_H_

#include <cstdint>
#include <string>

namespace cawv {

// The journal file, written to in whole lines only. It is opened for
// appending, so that processes that write to it at once never overwrite
// each other, and never inherited by the tools' children.
class JournalFile {
 public:
  // Opens `path`, creating it when it is missing (on POSIX systems with mode
  // 0600). On failure returns false and says why in `error`.
  bool Open(const char* path, std::string* error);
  bool IsOpen() const { return native_ != kClosed; }
  // One write of the whole text, bytes as they are (no line-end translation).
  void Append(const std::string& text);
  void Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;  // descriptor or handle, by platform
};

// One write to the process's standard error, if it has one.
void WriteToStandardError(const std::string& text);

}  // namespace cawv

#endif  // CAWV_AIDS_AID_IO_H_
