// How cawvadmin shows repository contents: as text for people, as JSON for
// scripts (--json).
#ifndef CAWV_ADMIN_OUTPUT_H_
#define CAWV_ADMIN_OUTPUT_H_

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "admin_types.h"
#include "names.h"
#include "output_style.h"

namespace cawv::admin {

// The colour that a severity code stands for; "unknown" outside 0 to 6.
const char* SeverityName(std::int32_t severity);

// "5 (Critical Red)"
std::string SeverityLabel(std::int32_t severity);

// Text as it may reach a terminal: names and messages are shown as stored,
// except what a terminal would act on or could not show. A backslash
// becomes "\\"; tab, newline, carriage return and ESC become "\t", "\n",
// "\r" and "\e"; any other byte of 0x00-0x1F, 0x7F, and every byte that is
// not part of well-formed UTF-8, becomes "\xHH" (two lower-case hex digits);
// the C1 controls U+0080-U+009F become "\u0080"-"\u009f". Everything else,
// printable ASCII and UTF-8 from U+00A0 up, stays as it is, so the original
// bytes can always be told back from the shown text.
std::string TerminalText(std::string_view text);

// The columns that TerminalText's result takes: one a code point (wide and
// combining characters are not told apart).
std::size_t TextWidth(std::string_view shown);

// TerminalText's result in at most `columns` columns: as it is when it fits,
// else as much of its start as fits before a closing "…" (U+2026). The cut
// falls between code points and escapes, never inside a UTF-8 sequence or
// an escape such as "\x7f", so the result may be narrower than `columns`.
std::string CutText(std::string_view shown, std::size_t columns);

// Rows shown in columns as wide as their widest cell, below a header row;
// every cell is shown through TerminalText.
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  // The row has as many cells as the header.
  void AddRow(std::vector<std::string> row);
  // "(none)" alone when there are no rows. Every cell is whole.
  void Print(std::ostream& out) const;
  // The column's cells are never cut within their first `columns` columns,
  // by default never at all: for times, which a cut would make wrong.
  void KeepUncut(std::size_t column, std::size_t columns = std::numeric_limits<std::size_t>::max());
  // On a terminal, lines wider than it have their widest columns cut (see
  // CutText) one column at a time until they fit. A column is never cut
  // below kMinColumnWidth or its header's width, whichever is wider, nor
  // below what KeepUncut keeps; when even that does not fit, the lines stay
  // wider. Not a terminal: as Print(out).
  void Print(std::ostream& out, const OutputStyle& style) const;

  static constexpr std::size_t kMinColumnWidth = 8;
  static constexpr std::size_t kTimeWidth = 20;  // "2026-12-18T18:58:38Z"

 private:
  std::vector<std::string> header_;
  std::vector<std::size_t> uncut_;  // per column, the columns KeepUncut keeps
  std::vector<std::vector<std::string>> rows_;
};

// The labelled block of `object show`, its texts through TerminalText.
void PrintObject(const ObjectInfo& object, std::ostream& out);

// A table of objects, one a row, for `object list`.
void PrintObjects(const std::vector<ObjectInfo>& objects, std::ostream& out);
void PrintObjects(const std::vector<ObjectInfo>& objects, const OutputStyle& style,
                  std::ostream& out);

nlohmann::json ObjectJson(const ObjectInfo& object);
nlohmann::json HistoryJson(const std::vector<HistoryEntry>& history);

// The document and a newline. Bytes that are not UTF-8 are replaced rather
// than making the command fail after it has done its work.
void PrintJson(const nlohmann::json& document, std::ostream& out);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OUTPUT_H_
