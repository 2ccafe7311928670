// What the screen that standard output reaches can show: how wide it is and
// whether it takes colours. Decided once by the caller, so that the printing
// code stays the same for a terminal, a pipe and a test.
#ifndef CAWV_ADMIN_OUTPUT_STYLE_H_
#define CAWV_ADMIN_OUTPUT_STYLE_H_

#include <cstddef>
#include <optional>

namespace cawv::admin {

struct OutputStyle {
  // Standard output is a terminal: lines are fitted to `columns` and bars
  // may be drawn. Otherwise text is whole and plain, stable for scripts.
  bool terminal = false;
  std::size_t columns = 80;  // the terminal's width; read only when terminal
  bool colour = false;       // ANSI colours; only ever set for a terminal
};

// The style for what a terminal reports: its width from the window size when
// the terminal knows it (nonzero), else from $COLUMNS when that is a positive
// number, else 80. Colours unless $NO_COLOR is set and not empty. Not a
// terminal: neither fitting nor colours. `columns_env` and `no_color_env`
// are the variables' values, nullptr when unset.
OutputStyle ChooseOutputStyle(bool is_terminal, std::optional<std::size_t> window_columns,
                              const char* columns_env, const char* no_color_env);

// ChooseOutputStyle for this process's standard output.
OutputStyle StandardOutputStyle();

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OUTPUT_STYLE_H_
