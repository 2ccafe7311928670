/*
 * Writes each text with a single write call and drops its result, so a failed write goes
 * unreported.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aid_io.h"

namespace cawv {

bool JournalFile::Open(const char* path, std::string* error) {
  // Opening again closes the earlier descriptor first; if the new open fails, the journal is left
  // closed.
  Close();
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  native_ = fd;
  return true;
}

void JournalFile::Append(const std::string& text) {
  if (!IsOpen()) return;
  ssize_t ignored = write(static_cast<int>(native_), text.data(), text.size());
  (void)ignored;
}

void JournalFile::Close() {
  if (IsOpen()) close(static_cast<int>(native_));
  // Marked closed, so that a second Close does nothing.
  native_ = kClosed;
}

void WriteToStandardError(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace cawv
