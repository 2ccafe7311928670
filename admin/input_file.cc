#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admin_error.h"

namespace cawv::admin {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& label, int error) {
  throw AdminError(what + " " + label + ": " + std::strerror(error));
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    label_ = "standard input";
    fd_ = STDIN_FILENO;
  } else {
    label_ = "\"" + path + "\"";
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Fail("cannot open", label_, errno);
    owned_ = true;
  }
  struct stat info;
  int error = fstat(fd_, &info) != 0 ? errno : 0;
  // A directory would read as an empty file on some systems, and so would
  // import nothing without a word.
  if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error != 0) {
    if (owned_) close(fd_);
    Fail("cannot read", label_, error);
  }
  if (S_ISREG(info.st_mode)) {
    // Standard input may have been read from before: what is left counts.
    off_t at = lseek(fd_, 0, SEEK_CUR);
    std::uint64_t start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    std::uint64_t total = static_cast<std::uint64_t>(info.st_size);
    size_ = total > start ? total - start : 0;
  }
}

InputFile::~InputFile() {
  if (owned_) close(fd_);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) Fail("cannot read", label_, errno);
  }
}

}  // namespace cawv::admin
