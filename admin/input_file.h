// The input of a bulk import: a named file, or standard input.
#ifndef CAWV_ADMIN_INPUT_FILE_H_
#define CAWV_ADMIN_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cawv::admin {

class InputFile {
 public:
  // "-" is standard input. Throws AdminError when the file cannot be read.
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes; 0 at the end. Throws AdminError on a read error.
  std::size_t Read(char* buffer, std::size_t size);

  // The bytes still to come when that is known (a regular file, also as
  // standard input), for showing progress.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  std::string label_;  // for messages
  int fd_ = -1;
  bool owned_ = false;
  std::optional<std::uint64_t> size_;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_INPUT_FILE_H_
