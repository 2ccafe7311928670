// Passwords in memory: a fixed buffer that is wiped when it goes out of
// scope, so that a password does not linger in freed memory.
#ifndef CAWV_ADMIN_SECRET_H_
#define CAWV_ADMIN_SECRET_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "local_repository.h"

namespace cawv::admin {

class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // Keeps the byte if there is room; once full, only notes that the secret
  // was too long, so that it is refused rather than cut short.
  void Append(char c);
  void Clear();

  bool too_long() const { return too_long_; }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[kMaxPassword];  // the password, not terminated; kMaxPassword bytes
  std::size_t size_ = 0;
  bool too_long_ = false;
};

// Reads one line into *secret, without its ending "\n" or "\r\n".
// next_byte returns the next byte (0 to 255), or -1 at the end of input.
void ReadSecretLine(const std::function<int()>& next_byte, Secret* secret);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_SECRET_H_
