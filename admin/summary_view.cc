/*
 * Prints object counts per class and severity as an aligned table, with a bar column on a
 * terminal. PrintSummary first flattens the classes into rows and adds the rows for all classes
 * together, because column widths depend on every row. It then settles the widths and writes the
 * lines. Class names are escaped before they are measured or cut, so widths refer to what is
 * shown.
 */
#include "summary_view.h"

#include <algorithm>
#include <cmath>

#include "output.h"

namespace cawv::admin {
namespace {

constexpr char kAllClasses[] = "(all classes)";
constexpr std::size_t kMaxBarWidth = 40;
constexpr std::size_t kMinBarWidth = 8;
constexpr char kSeparator[] = "  ";

constexpr char kFullBlock[] = "\xe2\x96\x88";  // U+2588
// The blocks of one to seven eighths of a column, U+258F down to U+2589.
constexpr const char* kEighths[] = {
    "",
    "\xe2\x96\x8f",
    "\xe2\x96\x8e",
    "\xe2\x96\x8d",
    "\xe2\x96\x8c",
    "\xe2\x96\x8b",
    "\xe2\x96\x8a",
    "\xe2\x96\x89",
};

struct Row {
  std::string shown_class;
  std::int32_t severity;
  std::int64_t objects;
  std::int64_t total;  // of the row's class, which the bar is a share of
};

// The SGR colour of a severity's bar; nullptr keeps the terminal's own.
const char* SeverityColour(std::int32_t severity) {
  switch (severity) {
    case 0:
      return "32";
    case 2:
    case 3:
      return "33";
    case 4:
      return "93";
    case 5:
      return "31";
    case 6:
      return "90";
    default:
      return nullptr;
  }
}

void AddRows(const std::string& shown_class, const std::vector<SeverityCount>& counts,
             std::vector<Row>* rows) {
  // Each row carries its own group's total, so a class's bars are shares of that class, and those
  // of the closing rows are shares of all objects.
  std::int64_t total = TotalObjects(counts);
  for (const SeverityCount& count : counts) {
    rows->push_back({shown_class, count.severity, count.objects, total});
  }
}

// `objects` of `total` as a bar of `width` columns at most.
std::string Bar(std::int64_t objects, std::int64_t total, std::size_t width) {
  if (objects <= 0 || total <= 0) return "";
  long double share = static_cast<long double>(objects) / static_cast<long double>(total);
  // Counted in eighths of a column: 1 of 3 objects at width 8 is 21.33 of 64, rounded to 21, which
  // gives two full blocks and a five-eighths block.
  auto eighths =
      static_cast<std::size_t>(std::llround(share * static_cast<long double>(width * 8)));
  // A tiny share would round to no bar at all; the lower bound keeps a sliver for any nonzero
  // count.
  eighths = std::clamp<std::size_t>(eighths, 1, width * 8);
  std::string bar;
  for (std::size_t i = 0; i < eighths / 8; ++i) bar += kFullBlock;
  return bar + kEighths[eighths % 8];
}

std::string PadRight(const std::string& shown, std::size_t width) {
  // The inner min keeps the unsigned subtraction from wrapping when the text is wider than the
  // column; such text is left whole.
  return shown + std::string(width - std::min(width, TextWidth(shown)), ' ');
}

std::string PadLeft(const std::string& shown, std::size_t width) {
  return std::string(width - std::min(width, TextWidth(shown)), ' ') + shown;
}

}  // namespace

void PrintSummary(const std::vector<ClassCounts>& classes, const OutputStyle& style,
                  std::ostream& out) {
  std::vector<Row> rows;
  for (const ClassCounts& counts : classes) {
    AddRows(TerminalText(counts.class_name), OccurringCounts(counts.counts), &rows);
  }
  // Tested before the rows for all classes are added, so it looks at the classes' own rows only.
  if (rows.empty()) {
    out << "(none)\n";
    return;
  }
  AddRows(kAllClasses, AllClassCounts(classes), &rows);

  const std::string kClassHeader = "CLASS";
  const std::string kSeverityHeader = "SEVERITY";
  const std::string kObjectsHeader = "OBJECTS";
  std::size_t class_width = TextWidth(kClassHeader);
  std::size_t severity_width = TextWidth(kSeverityHeader);
  std::size_t objects_width = TextWidth(kObjectsHeader);
  for (const Row& row : rows) {
    class_width = std::max(class_width, TextWidth(row.shown_class));
    severity_width = std::max(severity_width, SeverityLabel(row.severity).size());
    objects_width = std::max(objects_width, std::to_string(row.objects).size());
  }
  std::size_t bar_width = 0;
  if (style.terminal) {
    // The bar gives way first, then the class names.
    std::size_t fixed = severity_width + objects_width + 3 * (sizeof kSeparator - 1);
    // With 80 columns and number and severity columns of 7 and 8, `fixed` is 21 and `room` 59.
    // Class names 30 wide leave a bar of 29. Names 55 wide leave only 4, so the bar takes its
    // minimum of 8 and the names are cut to 51.
    std::size_t room = style.columns > fixed ? style.columns - fixed : 0;
    std::size_t left = room > class_width ? room - class_width : 0;
    bar_width = std::clamp(left, kMinBarWidth, kMaxBarWidth);
    std::size_t class_room = room > bar_width ? room - bar_width : 0;
    std::size_t class_minimum = std::min(class_width, TextWidth(kAllClasses));
    // The class column never shrinks below the label of the closing rows, even if the lines then
    // outgrow a very narrow terminal.
    class_width = std::min(class_width, std::max(class_room, class_minimum));
  }
  bool colour = style.terminal && style.colour;

  std::string header = PadRight(kClassHeader, class_width) + kSeparator +
                       PadRight(kSeverityHeader, severity_width) + kSeparator +
                       PadLeft(kObjectsHeader, objects_width);
  if (style.terminal) header += kSeparator + std::string("BAR");
  out << header << '\n';
  for (const Row& row : rows) {
    // Without a terminal class_width is still the widest name, so CutText returns each name whole.
    std::string line = PadRight(CutText(row.shown_class, class_width), class_width) + kSeparator +
                       PadRight(SeverityLabel(row.severity), severity_width) + kSeparator +
                       PadLeft(std::to_string(row.objects), objects_width);
    if (style.terminal) {
      std::string bar = Bar(row.objects, row.total, bar_width);
      const char* sgr = colour ? SeverityColour(row.severity) : nullptr;
      line += kSeparator;
      // The bar comes last in the line, so it needs no padding and the escape codes cannot upset
      // the alignment.
      line += sgr == nullptr ? bar : "\x1b[" + std::string(sgr) + "m" + bar + "\x1b[0m";
    }
    out << line << '\n';
  }
}

}  // namespace cawv::admin
