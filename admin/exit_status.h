// The exit codes of cawvadmin.
#ifndef CAWV_ADMIN_EXIT_STATUS_H_
#define CAWV_ADMIN_EXIT_STATUS_H_

namespace cawv::admin {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,  // the command was understood but could not be carried out
  kExitUsage = 2,    // the command line was not understood
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_EXIT_STATUS_H_
