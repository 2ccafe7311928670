#include "password_input.h"

#include <string>

#include "admin_error.h"
#include "terminal.h"

namespace cawv::admin {
namespace {

void Check(const Secret& password) {
  if (password.too_long()) {
    throw AdminError("password must not be longer than " + std::to_string(kMaxPassword) +
                     " characters");
  }
  if (password.view().empty()) throw AdminError("password must not be empty");
  // The client library takes zero-terminated passwords, so such a password
  // could never sign on.
  if (password.view().find('\0') != std::string_view::npos) {
    throw AdminError("password must not contain a zero byte");
  }
}

}  // namespace

void ReadNewPassword(std::string_view user_id, bool from_stdin, std::istream& in,
                     Secret* password) {
  if (from_stdin) {
    ReadSecretLine(
        [&in]() -> int {
          int c = in.get();
          return c == std::char_traits<char>::eof() ? -1 : c;
        },
        password);
    Check(*password);
    return;
  }
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  if (!terminal) {
    throw AdminError("no terminal to ask for the password; use --password-stdin");
  }
  terminal->Ask("Password for " + std::string(user_id) + ": ", password);
  Check(*password);
  Secret again;
  terminal->Ask("Again: ", &again);
  if (again.view() != password->view() || again.too_long()) {
    throw AdminError("passwords do not match");
  }
}

}  // namespace cawv::admin
