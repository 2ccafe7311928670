// Text as it may reach a terminal, escaped the one way that cawvadmin and
// cawvsend both show names and messages.
#ifndef CAWV_ESCAPE_TERMINAL_TEXT_H_
#define CAWV_ESCAPE_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace cawv {

// Names and messages are shown as stored, except what a terminal would act
// on or could not show. A backslash becomes "\\"; tab, newline, carriage
// return and ESC become "\t", "\n", "\r" and "\e"; any other byte of
// 0x00-0x1F, 0x7F, and every byte that is not part of well-formed UTF-8,
// becomes "\xHH" (two lower-case hex digits); the C1 controls
// U+0080-U+009F become "\u0080"-"\u009f". Everything else, printable ASCII
// and UTF-8 from U+00A0 up, stays as it is, so the original bytes can
// always be told back from the shown text.
std::string TerminalText(std::string_view text);
// The same, appended to `out`.
void AppendTerminalText(std::string_view text, std::string* out);

}  // namespace cawv

#endif  // CAWV_ESCAPE_TERMINAL_TEXT_H_
