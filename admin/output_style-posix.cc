/*
 * Gathers what the system reports about standard output, namely terminal or not, window width and
 * two environment variables, and leaves every decision to ChooseOutputStyle.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "output_style.h"

namespace cawv::admin {

OutputStyle StandardOutputStyle() {
  bool is_terminal = isatty(STDOUT_FILENO) == 1;
  std::optional<std::size_t> window_columns;
  winsize window = {};
  if (is_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
    window_columns = window.ws_col;
  }
  return ChooseOutputStyle(is_terminal, window_columns, std::getenv("COLUMNS"),
                           std::getenv("NO_COLOR"));
}

}  // namespace cawv::admin
