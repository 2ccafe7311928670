// The controlling terminal, for answers that must not show on the screen.
#ifndef CAWV_ADMIN_TERMINAL_H_
#define CAWV_ADMIN_TERMINAL_H_

#include <memory>
#include <string>

#include "secret.h"

namespace cawv::admin {

class Terminal {
 public:
  // Nullptr when the process has no controlling terminal. Echo is off from
  // here until the Terminal is destroyed, also if a signal ends the process.
  static std::unique_ptr<Terminal> Open();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Shows the prompt on the terminal and reads one line into *answer.
  void Ask(const std::string& prompt, Secret* answer);

 private:
  explicit Terminal(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_TERMINAL_H_
