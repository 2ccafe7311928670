// Where cawvsend's password comes from: never its command line.
#ifndef CAWV_SENDER_PASSWORD_SOURCE_H_
#define CAWV_SENDER_PASSWORD_SOURCE_H_

#include <string>

#include "options.h"

namespace cawv::sender {

// The password of --password-file (refused when its group or others may
// read it), else of --password-fd, else of CAWV_PASSWORD when set and not
// empty, else asked for on the terminal when standard input is one and the
// updates come from a file. The first line of a file or descriptor is the
// password, without its line end. False with `why` set when there is none,
// or it is empty, longer than the library takes or holds a zero byte.
bool ObtainPassword(const SenderOptions& options, std::string* password, std::string* why);

}  // namespace cawv::sender

#endif  // CAWV_SENDER_PASSWORD_SOURCE_H_
