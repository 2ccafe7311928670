// The summary of objects by class and severity: plain columns for pipes,
// bars on a terminal, with or without colours, and its JSON.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "summary_view.h"

namespace cawv::test {
namespace {

using admin::OutputStyle;
using cawv::ClassCounts;

// The fields are whether the output is a terminal, its width in columns and whether to colour.
// Only a terminal gets the BAR column, and colour changes nothing but the escape sequences around
// a bar.
const OutputStyle kPipe{false, 80, false};
const OutputStyle kColour{true, 100, true};
const OutputStyle kNoColour{true, 100, false};

// Host has 3 objects and Service 7, so 10 in all. A class row's bar is a share of that class, an
// "(all classes)" row's a share of all 10: Service's 7 fill 40 columns in its own row but only 28,
// seven tenths, in the closing rows.
const std::vector<ClassCounts> kClasses = {
    {"Host", {{0, 2}, {5, 1}}},
    {"Service", {{3, 7}}},
};

std::string Blocks(std::size_t count) {
  std::string blocks;
  // A full block takes several bytes in UTF-8, so std::string(count, c) could not build it, and
  // the size() of the result is not its width on the screen.
  for (std::size_t i = 0; i < count; ++i) blocks += "\u2588";
  return blocks;
}

std::string Summary(const std::vector<ClassCounts>& classes, const OutputStyle& style) {
  std::ostringstream out;
  admin::PrintSummary(classes, style, out);
  return out.str();
}

// The bars of the summary's rows, in order, without their colours.
std::vector<std::string> Bars(const std::string& summary) {
  // What follows a line's last two-space gap is kept as it stands, escape sequences included. This
  // works because a bar comes last and has no spaces in it, so the summary must be one printed for
  // a terminal.
  std::vector<std::string> bars;
  std::istringstream lines(summary);
  std::string line;
  // A summary of "(none)" has just this one line, so it would yield no bars.
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) bars.push_back(line.substr(line.rfind("  ") + 2));
  return bars;
}

TEST(AdminSummaryViewTest, PrintsEachMode) {
  struct Case {
    const char* name;
    OutputStyle style;
    std::string shown;
  };
  // The other columns and gaps take 13 + 2 + 16 + 2 + 7 + 2 = 42 of the 100 columns, yet a bar
  // stops at 40 rather than filling the 58 left. The closing rows are ordered by severity across
  // classes: Service's 3 comes between Host's 0 and 5.
  const Case cases[] = {
      {"pipe", kPipe,
       Lines({
           "CLASS          SEVERITY          OBJECTS",
           "Host           0 (Normal Green)        2",
           "Host           5 (Critical Red)        1",
           "Service        3 (Minor Yellow)        7",
           "(all classes)  0 (Normal Green)        2",
           "(all classes)  3 (Minor Yellow)        7",
           "(all classes)  5 (Critical Red)        1",
       })},
      {"terminal", kColour,
       Lines({
           "CLASS          SEVERITY          OBJECTS  BAR",
           "Host           0 (Normal Green)        2  \x1b[32m" + Blocks(26) + "\u258b\x1b[0m",
           "Host           5 (Critical Red)        1  \x1b[31m" + Blocks(13) + "\u258d\x1b[0m",
           "Service        3 (Minor Yellow)        7  \x1b[33m" + Blocks(40) + "\x1b[0m",
           "(all classes)  0 (Normal Green)        2  \x1b[32m" + Blocks(8) + "\x1b[0m",
           "(all classes)  3 (Minor Yellow)        7  \x1b[33m" + Blocks(28) + "\x1b[0m",
           "(all classes)  5 (Critical Red)        1  \x1b[31m" + Blocks(4) + "\x1b[0m",
       })},
      {"terminal without colours", kNoColour,
       Lines({
           "CLASS          SEVERITY          OBJECTS  BAR",
           "Host           0 (Normal Green)        2  " + Blocks(26) + "\u258b",
           "Host           5 (Critical Red)        1  " + Blocks(13) + "\u258d",
           "Service        3 (Minor Yellow)        7  " + Blocks(40),
           "(all classes)  0 (Normal Green)        2  " + Blocks(8),
           "(all classes)  3 (Minor Yellow)        7  " + Blocks(28),
           "(all classes)  5 (Critical Red)        1  " + Blocks(4),
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summary(kClasses, c.style), c.shown);
  }
}

TEST(AdminSummaryViewTest, BarsAreSharesOfTheirClass) {
  struct Case {
    const char* name;
    std::vector<SeverityCount> counts;
    std::vector<std::string> bars;  // of the class's rows, then of all classes'
  };
  // A share is rounded to the nearest of 40 * 8 = 320 eighths: 106.7 becomes 107, which is 13
  // blocks and 3 eighths, and 213.3 becomes 213, 26 blocks and 5 eighths. One in a million would
  // round to nothing, so it is raised to one eighth, while the other 999999 round up to the full
  // 40 columns.
  const Case cases[] = {
      {"1 and 7 of 8", {{0, 1}, {5, 7}}, {Blocks(5), Blocks(35), Blocks(5), Blocks(35)}},
      // 106.7 and 213.3 eighths of 40 columns.
      {"thirds",
       {{2, 1}, {4, 2}},
       {Blocks(13) + "\u258d", Blocks(26) + "\u258b", Blocks(13) + "\u258d",
        Blocks(26) + "\u258b"}},
      // Still seen, however small.
      {"one in a million", {{0, 999999}, {6, 1}}, {Blocks(40), "\u258f", Blocks(40), "\u258f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a single class the "(all classes)" rows repeat its counts, so the second half of each
    // expected list equals the first.
    EXPECT_EQ(Bars(Summary({{"Host", c.counts}}, kNoColour)), c.bars);
  }
}

TEST(AdminSummaryViewTest, ColoursBySeverity) {
  struct Case {
    std::int32_t severity;
    std::string bar;
  };
  const std::string kBar = Blocks(40);
  // Severities 1, 7 and -1 expect a bare bar, without even the reset sequence. 2 and 3 share a
  // colour, and 4 has its bright form.
  const Case cases[] = {
      {0, "\x1b[32m" + kBar + "\x1b[0m"},
      {1, kBar},
      {2, "\x1b[33m" + kBar + "\x1b[0m"},
      {3, "\x1b[33m" + kBar + "\x1b[0m"},
      {4, "\x1b[93m" + kBar + "\x1b[0m"},
      {5, "\x1b[31m" + kBar + "\x1b[0m"},
      {6, "\x1b[90m" + kBar + "\x1b[0m"},
      {7, kBar},
      {-1, kBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severity);
    // The only severity of a class is the whole of it, so the bar is full whatever the count.
    EXPECT_EQ(Bars(Summary({{"Host", {{c.severity, 3}}}}, kColour)),
              std::vector<std::string>({c.bar, c.bar}));
  }
}

TEST(AdminSummaryViewTest, FitsNarrowTerminals) {
  struct Case {
    const char* name;
    std::vector<ClassCounts> classes;
    std::size_t columns;
    std::vector<std::string> lines;
  };
  const std::string kLong(300, 'h');
  // At 60 columns the bar gets 60 - 42 = 18, and 7 of 10 objects make 12.6 columns: 12 blocks and
  // 5 eighths. At 100 the long name is cut to 61 columns, ellipsis included, which leaves the bar
  // its minimum of 8: 61 + 2 + 18 + 2 + 7 + 2 + 8 = 100. At 10 the class column keeps 13, the
  // width of "(all classes)", and the rows run to 50 columns.
  const Case cases[] = {
      // The bar gives way first, to what is left beside the other columns.
      {"bar narrowed",
       kClasses,
       60,
       {"CLASS          SEVERITY          OBJECTS  BAR",
        "Host           0 (Normal Green)        2  " + Blocks(12),
        "Host           5 (Critical Red)        1  " + Blocks(6),
        "Service        3 (Minor Yellow)        7  " + Blocks(18),
        "(all classes)  0 (Normal Green)        2  " + Blocks(3) + "\u258b",
        "(all classes)  3 (Minor Yellow)        7  " + Blocks(12) + "\u258b",
        "(all classes)  5 (Critical Red)        1  " + Blocks(1) + "\u258a"}},
      {"long class name",
       {{kLong + "\x1b", {{2, 1}}}},
       100,
       {"CLASS" + std::string(58, ' ') + "SEVERITY            OBJECTS  BAR",
        std::string(60, 'h') + "\u2026  2 (Warning Yellow)        1  " + Blocks(8),
        "(all classes)" + std::string(50, ' ') + "2 (Warning Yellow)        1  " + Blocks(8)}},
      // Too narrow for anything: the minimums stand.
      {"tiny",
       {{kLong, {{0, 1}}}},
       10,
       {"CLASS          SEVERITY          OBJECTS  BAR",
        "hhhhhhhhhhhh\u2026  0 (Normal Green)        1  " + Blocks(8),
        "(all classes)  0 (Normal Green)        1  " + Blocks(8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summary(c.classes, {true, c.columns, false}), Lines(c.lines));
  }
}

TEST(AdminSummaryViewTest, NoObjectsIsNone) {
  // No classes, a class without counts and a class whose only count is zero must all look alike:
  // no header and no closing rows. The three sizes differ, so the trace tells which case failed.
  const std::vector<std::vector<ClassCounts>> cases = {
      {},
      {{"Host", {}}},
      {{"Host", {{0, 0}}}, {"Service", {}}},
  };
  for (const auto& classes : cases) {
    SCOPED_TRACE(classes.size());
    EXPECT_EQ(Summary(classes, kPipe), "(none)\n");
    EXPECT_EQ(Summary(classes, kColour), "(none)\n");
  }
}

TEST(AdminSummaryViewTest, Json) {
  const std::vector<ClassCounts> classes = {
      {"Service", {{3, 7}, {9, 1}}},
      {"Host", {{0, 2}, {3, 1}}},
      {"Empty", {}},
  };
  // Parsed values are compared, so white space does not count but the order within arrays does.
  // Classes stay in the order given, even the empty one, while "all" is sorted by severity and
  // adds up across classes: severity 3 has 7 + 1 = 8 objects.
  EXPECT_EQ(admin::SummaryJson(classes), nlohmann::json::parse(R"({
    "classes": [
      {"class": "Service", "total": 8, "severities": [
        {"severity": 3, "severity_name": "Minor Yellow", "objects": 7},
        {"severity": 9, "severity_name": "unknown", "objects": 1}]},
      {"class": "Host", "total": 3, "severities": [
        {"severity": 0, "severity_name": "Normal Green", "objects": 2},
        {"severity": 3, "severity_name": "Minor Yellow", "objects": 1}]},
      {"class": "Empty", "total": 0, "severities": []}
    ],
    "all": {"total": 11, "severities": [
      {"severity": 0, "severity_name": "Normal Green", "objects": 2},
      {"severity": 3, "severity_name": "Minor Yellow", "objects": 8},
      {"severity": 9, "severity_name": "unknown", "objects": 1}]}
  })"));
  EXPECT_EQ(admin::SummaryJson({}),
            nlohmann::json::parse(R"({"classes": [], "all": {"total": 0, "severities": []}})"));
}

}  // namespace
}  // namespace cawv::test
