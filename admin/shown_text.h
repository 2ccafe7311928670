// Text as cawvadmin shows it on a terminal: escaped, measured in columns and
// cut to a width.
#ifndef CAWV_ADMIN_SHOWN_TEXT_H_
#define CAWV_ADMIN_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cawv::admin {

// Text as it may reach a terminal: names and messages are shown as stored,
// except what a terminal would act on or could not show. A backslash
// becomes "\\"; tab, newline, carriage return and ESC become "\t", "\n",
// "\r" and "\e"; any other byte of 0x00-0x1F, 0x7F, and every byte that is
// not part of well-formed UTF-8, becomes "\xHH" (two lower-case hex digits);
// the C1 controls U+0080-U+009F become "\u0080"-"\u009f". Everything else,
// printable ASCII and UTF-8 from U+00A0 up, stays as it is, so the original
// bytes can always be told back from the shown text.
std::string TerminalText(std::string_view text);
// The same, appended to `out`.
void AppendTerminalText(std::string_view text, std::string* out);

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
