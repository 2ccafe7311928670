// The command line of cawvadmin, the admin tool of local and server repositories.
#ifndef CAWV_ADMIN_ADMIN_H_
#define CAWV_ADMIN_ADMIN_H_

#include <istream>
#include <ostream>

namespace cawv::admin {

// Runs one command; returns the exit code (exit_status.h). Passwords come
// from `in` only with --password-stdin, else from the terminal.
int RunAdmin(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_ADMIN_H_
