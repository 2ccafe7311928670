#include "password_input.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "admin_error.h"
#include "output.h"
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

void ReadStandardInput(std::istream& in, Secret* password) {
  if (&in != &std::cin) {
    password->ReadLine([&in](char* into) { return static_cast<bool>(in.get(*into)); });
    return;
  }
  // std::cin would leave the line in stdio's buffer, which nothing wipes.
  // The descriptor read a byte at a time puts it nowhere but the secret,
  // and takes nothing beyond the line.
  password->ReadLine([](char* into) {
    for (;;) {
      ssize_t got = read(STDIN_FILENO, into, 1);
      if (got == 1) return true;
      if (got == 0) return false;
      if (errno != EINTR) throw AdminError("cannot read the password from standard input");
    }
  });
}

}  // namespace

void ReadNewPassword(std::string_view user_id, bool from_stdin, std::istream& in,
                     Secret* password) {
  if (from_stdin) {
    ReadStandardInput(in, password);
    Check(*password);
    return;
  }
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  if (!terminal) {
    throw AdminError("no terminal to ask for the password; use --password-stdin");
  }
  terminal->Ask("Password for " + TerminalText(user_id) + ": ", password);
  Check(*password);
  Secret again;
  terminal->Ask("Again: ", &again);
  if (again.view() != password->view() || again.too_long()) {
    throw AdminError("passwords do not match");
  }
}

}  // namespace cawv::admin
