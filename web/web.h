// cawvweb's entry: the command line, the checks of the start, serving
// until SIGTERM or SIGINT.
#ifndef CAWV_WEB_WEB_H_
#define CAWV_WEB_WEB_H_

namespace cawv::web {

// Returns the exit code (exit_status.h).
int Run(int argc, char** argv);

}  // namespace cawv::web

#endif  // CAWV_WEB_WEB_H_
