// Rows shown in columns below a header row, for people: every cell goes
// through TerminalText, and on a terminal lines are fitted to its width.
#ifndef CAWV_ADMIN_TABLE_H_
#define CAWV_ADMIN_TABLE_H_

#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "output_style.h"

namespace cawv::admin {

// A table written as its rows come. The first `block` rows are held and
// measured: each column is as wide as its widest cell there. On a terminal,
// lines wider than it have their widest columns cut (see CutText) one
// column at a time until they fit; a column is never cut below
// kMinColumnWidth or its header's width, whichever is wider, nor below what
// KeepUncut keeps; when even that does not fit, the lines stay wider. The
// header and those rows are then written, and every later row as it comes,
// in the same widths: on a terminal cut to them, elsewhere whole, so that a
// later cell wider than its column is written in full and pushes the rest
// of its line to the right. A table of at most `block` rows is thus laid
// out from all of them.
class StreamedTable {
 public:
  StreamedTable(std::vector<std::string> header, const OutputStyle& style, std::ostream& out,
                std::size_t block = kBlockRows);
  // The column's cells are never cut within their first `columns` columns,
  // by default never at all: for times, which a cut would make wrong. Only
  // before the first row.
  void KeepUncut(std::size_t column, std::size_t columns = std::numeric_limits<std::size_t>::max());
  // The row has as many cells as the header.
  void AddRow(const std::vector<std::string>& row);
  // Writes the rows still held; "(none)" alone when there were none.
  void Finish();

  static constexpr std::size_t kBlockRows = 1000;
  static constexpr std::size_t kMinColumnWidth = 8;

 private:
  // Takes the widths from the rows held and writes them below the header.
  void Measure();
  void WriteLine(const std::vector<std::string>& shown) const;

  std::vector<std::string> header_;  // as shown
  OutputStyle style_;
  std::ostream& out_;
  std::size_t block_;
  std::vector<std::size_t> uncut_;              // per column, the columns KeepUncut keeps
  std::vector<std::vector<std::string>> held_;  // as shown, until measured
  std::vector<std::size_t> widths_;             // once measured
  std::string line_;                            // the line being written
  bool measured_ = false;
};

// A table whose rows are all held until it is printed: StreamedTable with
// no limit to the block.
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  // The row has as many cells as the header.
  void AddRow(std::vector<std::string> row);
  // As StreamedTable::KeepUncut.
  void KeepUncut(std::size_t column, std::size_t columns = std::numeric_limits<std::size_t>::max());
  // "(none)" alone when there are no rows. Every cell is whole.
  void Print(std::ostream& out) const;
  // Fitted to a terminal as StreamedTable describes; not a terminal: as
  // Print(out).
  void Print(std::ostream& out, const OutputStyle& style) const;

  static constexpr std::size_t kMinColumnWidth = StreamedTable::kMinColumnWidth;
  static constexpr std::size_t kTimeWidth = 20;  // "2026-12-18T18:58:38Z"

 private:
  std::vector<std::string> header_;
  std::vector<std::size_t> uncut_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_TABLE_H_
