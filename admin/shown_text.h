// Text as cawvadmin shows it on a terminal: escaped, measured in columns and
// cut to a width.
#ifndef CAWV_ADMIN_SHOWN_TEXT_H_
#define CAWV_ADMIN_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal_text.h"

namespace cawv::admin {

// TerminalText and AppendTerminalText (escape/terminal_text.h), as the
// admin tool's code names them.
using cawv::AppendTerminalText;
using cawv::TerminalText;

// The columns that TerminalText's result takes, as a terminal draws it:
// East Asian wide and full-width characters and emoji two, combining marks
// and other zero-width characters none, the rest one (Unicode's widths, as
// utf8proc knows them). A byte that is not part of well-formed UTF-8 takes
// one column unless it is a continuation byte.
std::size_t TextWidth(std::string_view shown);

// TerminalText's result in at most `columns` columns: as it is when it fits,
// else as much of its start as fits before a closing "…" (U+2026). The cut
// falls between code points and escapes, never inside a UTF-8 sequence or
// an escape such as "\x7f", so the result may be narrower than `columns`.
std::string CutText(std::string_view shown, std::size_t columns);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_SHOWN_TEXT_H_
