/*
 * Lays text cells out in aligned columns, either as rows arrive or from all of them at once. A
 * StreamedTable holds its first rows, already escaped, until the block is full or Finish is
 * called; Measure then fixes the widths and writes the header and the held rows, and later rows go
 * straight out. Table only stores raw rows and replays them through a StreamedTable whose block
 * never fills, so that both share one layout.
 */
#include "table.h"

#include <algorithm>
#include <utility>

#include "shown_text.h"

namespace cawv::admin {
namespace {

// The columns to give each column so that a line takes at most `columns`:
// the widest is narrowed one at a time, none below its minimum.
std::vector<std::size_t> FitWidths(std::vector<std::size_t> widths,
                                   const std::vector<std::size_t>& minimums, std::size_t columns) {
  // Without columns, size() - 1 below would wrap around to a huge number.
  if (widths.empty()) return widths;
  std::size_t line = 2 * (widths.size() - 1);
  for (std::size_t width : widths) line += width;
  while (line > columns) {
    std::size_t widest = widths.size();
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // widths.size() stands for "none found yet". The strict comparison gives ties to the
      // leftmost column, so equal columns shrink in turn: widths 30, 12, 30 make a line of 76, and
      // fitting it to 60 leaves 22, 12, 22.
      if (widths[i] > minimums[i] && (widest == widths.size() || widths[i] > widths[widest])) {
        widest = i;
      }
    }
    // Every column is at its minimum: the line stays too wide rather than looping forever.
    if (widest == widths.size()) break;
    --widths[widest];
    --line;
  }
  return widths;
}

// Measured as shown, so that an escaped cell keeps its column in line.
std::vector<std::string> Shown(const std::vector<std::string>& row, std::size_t cells) {
  std::vector<std::string> shown;
  shown.reserve(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    // A short row is filled up with empty cells; cells beyond the header's count are dropped.
    shown.push_back(i < row.size() ? TerminalText(row[i]) : std::string());
  }
  return shown;
}

}  // namespace

StreamedTable::StreamedTable(std::vector<std::string> header, const OutputStyle& style,
                             std::ostream& out, std::size_t block)
    : header_(Shown(header, header.size())),
      style_(style),
      out_(out),
      block_(std::max<std::size_t>(block, 1)),
      uncut_(header_.size(), 0) {}

void StreamedTable::KeepUncut(std::size_t column, std::size_t columns) {
  // at() throws std::out_of_range for a column the header does not have.
  uncut_.at(column) = columns;
}

void StreamedTable::AddRow(const std::vector<std::string>& row) {
  if (measured_ && !style_.terminal) {
    // Most rows of a long listing: each cell escaped straight into the line.
    line_.clear();
    for (std::size_t i = 0; i < header_.size(); ++i) {
      std::size_t start = line_.size();
      if (i < row.size()) AppendTerminalText(row[i], &line_);
      if (i + 1 < header_.size()) {
        std::size_t width = TextWidth(std::string_view(line_).substr(start));
        // Taking the larger width first keeps the unsigned subtraction from wrapping: in a column
        // of 8, a cell of 5 gets 5 blanks and a cell of 11 just the 2 between columns.
        line_.append(std::max(widths_[i], width) - width + 2, ' ');
      }
    }
    line_ += '\n';
    out_ << line_;
    return;
  }
  if (measured_) {
    WriteLine(Shown(row, header_.size()));
    return;
  }
  held_.push_back(Shown(row, header_.size()));
  if (held_.size() >= block_) Measure();
}

void StreamedTable::Finish() {
  if (measured_) return;
  if (held_.empty()) {
    out_ << "(none)\n";
    return;
  }
  Measure();
}

void StreamedTable::Measure() {
  std::vector<std::size_t> widths(header_.size(), 0);
  for (std::size_t i = 0; i < header_.size(); ++i) widths[i] = TextWidth(header_[i]);
  for (const auto& row : held_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], TextWidth(row[i]));
  }
  if (style_.terminal) {
    std::vector<std::size_t> minimums;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // A column already narrower than its floor keeps its own width as the minimum. Cells of 5
      // under a header of 2 give min(5, 8) = 5; cells of 30 with 20 kept uncut give 20.
      minimums.push_back(
          std::min(widths[i], std::max({kMinColumnWidth, TextWidth(header_[i]), uncut_[i]})));
    }
    widths = FitWidths(widths, minimums, style_.columns);
  }
  widths_ = std::move(widths);
  // The widths must be stored before the first WriteLine, which pads and cuts by them.
  measured_ = true;
  WriteLine(header_);
  for (const auto& row : held_) WriteLine(row);
  held_.clear();
  held_.shrink_to_fit();
}

void StreamedTable::WriteLine(const std::vector<std::string>& shown) const {
  std::string line;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::string cell = style_.terminal ? CutText(shown[i], widths_[i]) : shown[i];
    line += cell;
    // The last column is not padded, so that lines carry no trailing blanks.
    if (i + 1 < shown.size()) {
      std::size_t width = TextWidth(cell);
      line.append(std::max(widths_[i], width) - width + 2, ' ');
    }
  }
  out_ << line << '\n';
}

Table::Table(std::vector<std::string> header)
    : header_(std::move(header)), uncut_(header_.size(), 0) {}

void Table::KeepUncut(std::size_t column, std::size_t columns) { uncut_.at(column) = columns; }

void Table::AddRow(std::vector<std::string> row) {
  row.resize(header_.size());
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const { Print(out, OutputStyle{}); }

void Table::Print(std::ostream& out, const OutputStyle& style) const {
  StreamedTable table(header_, style, out, std::numeric_limits<std::size_t>::max());
  // Passed on before any row, since Measure reads these values only once.
  for (std::size_t i = 0; i < uncut_.size(); ++i) table.KeepUncut(i, uncut_[i]);
  for (const auto& row : rows_) table.AddRow(row);
  table.Finish();
}

}  // namespace cawv::admin
