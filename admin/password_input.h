// Where a new password comes from: never the argument vector, which other
// users can see in the process list.
#ifndef CAWV_ADMIN_PASSWORD_INPUT_H_
#define CAWV_ADMIN_PASSWORD_INPUT_H_

#include <istream>
#include <string_view>

#include "secret.h"

namespace cawv::admin {

// With from_stdin one line of `in`, which when it is std::cin is read from
// the descriptor itself, unbuffered; otherwise asked twice on the terminal
// with echo off. Throws AdminError when there is no terminal to ask, when the
// password is empty, too long or holds a zero byte, or when the two differ.
void ReadNewPassword(std::string_view user_id, bool from_stdin, std::istream& in, Secret* password);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_PASSWORD_INPUT_H_
