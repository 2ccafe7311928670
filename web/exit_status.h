// The exit codes of cawvweb.
#ifndef CAWV_WEB_EXIT_STATUS_H_
#define CAWV_WEB_EXIT_STATUS_H_

namespace cawv::web {

enum ExitStatus : int {
  kExitSuccess = 0,  // stopped by SIGTERM or SIGINT, or --help, --version
  kExitFailure = 1,  // could not start: the repository, the TLS files, the address
  kExitUsage = 2,    // the command line was not understood or is refused as unsafe
};

}  // namespace cawv::web

#endif  // CAWV_WEB_EXIT_STATUS_H_
