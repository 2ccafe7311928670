// How tables and the choice of output style meet a terminal: long cells cut
// to its width, whole cells everywhere else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"
#include "output_style.h"

namespace cawv::test {
namespace {

using admin::CutText;
using admin::OutputStyle;
using admin::StreamedTable;
using admin::Table;
using admin::TerminalText;
using admin::TextWidth;
using nlohmann::json;

// Appends the whole string each time, because std::string(n, c) repeats a single char and so can't
// repeat a character of several UTF-8 bytes, such as the euro sign. Zero times gives an empty
// string.
std::string Repeat(const std::string& text, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Three bytes in UTF-8 but one column on the screen. Expected cells below count it as one column,
// so a cell cut to 35 columns holds 34 columns of text and this mark.
const std::string kEllipsis = "\u2026";

TEST(AdminOutputTest, ChoosesStyleFromTerminalAndEnvironment) {
  struct Case {
    const char* name;
    bool is_terminal;
    // No value and 0 lead to the same result: the width is then taken from COLUMNS, and from the
    // default of 80 if that gives no usable number.
    std::optional<std::size_t> window_columns;
    const char* columns_env;
    const char* no_color_env;
    OutputStyle style;
  };
  // The window size wins over COLUMNS: 120 against "100" gives 120. A pipe ignores COLUMNS and
  // stays at 80 without colour. COLUMNS has to be a positive number to its last character, so "0",
  // "-5" and "120x" all give 80. An empty NO_COLOR leaves colour on, while "1" turns it off and
  // keeps the width.
  const Case cases[] = {
      {"pipe", false, std::nullopt, "100", nullptr, {false, 80, false}},
      {"window", true, 120, "100", nullptr, {true, 120, true}},
      {"window of unknown size", true, 0, "100", "", {true, 100, true}},
      {"no window size", true, std::nullopt, "100", nullptr, {true, 100, true}},
      {"neither", true, std::nullopt, nullptr, nullptr, {true, 80, true}},
      {"COLUMNS zero", true, std::nullopt, "0", nullptr, {true, 80, true}},
      {"COLUMNS not a number", true, std::nullopt, "120x", nullptr, {true, 80, true}},
      {"COLUMNS negative", true, std::nullopt, "-5", nullptr, {true, 80, true}},
      {"NO_COLOR", true, 120, nullptr, "1", {true, 120, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStyle style =
        admin::ChooseOutputStyle(c.is_terminal, c.window_columns, c.columns_env, c.no_color_env);
    EXPECT_EQ(style.terminal, c.style.terminal);
    EXPECT_EQ(style.columns, c.style.columns);
    EXPECT_EQ(style.colour, c.style.colour);
  }
}

TEST(AdminOutputTest, CutsBetweenCodePointsAndEscapes) {
  struct Case {
    // The raw text, before TerminalText turns its control characters and invalid bytes into
    // visible escapes. The cut is made on the escaped form, so an escape counts with its full
    // width.
    std::string stored;
    std::size_t columns;
    std::string shown;
  };
  // Text that fits is left alone; otherwise one column is set aside for the ellipsis. The DEL byte
  // in "ab", DEL, "cd" becomes a four-column escape, eight columns in all. Cut to 6, five are left
  // for text and 2 + 4 is too many, so "ab" remains; cut to 7, six are left and the escape fits.
  // Some literals are joined with + because a hex escape would swallow a following b, c or d as
  // further digits.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab" + kEllipsis},
      {"abcd", 1, kEllipsis},
      {"abcd", 0, ""},
      {"\u00e9\u20ac\U0001f600\u00e9", 3, "\u00e9\u20ac" + kEllipsis},
      {"\U0001f600\U0001f600", 1, kEllipsis},
      // The escape of a control character goes whole or not at all.
      {std::string("ab\x7f") + "cd", 6, "ab" + kEllipsis},
      {std::string("ab\x7f") + "cd", 7, "ab\\x7f" + kEllipsis},
      {std::string("a\x1b") + "bc", 3, "a" + kEllipsis},
      {std::string("a\x1b") + "bc", 4, "a\\e" + kEllipsis},
      {"a\\bc", 3, "a" + kEllipsis},
      {"a\xc2\x85xy", 6, "a" + kEllipsis},
      {"a\xc2\x85xy", 8, "a\\u0085" + kEllipsis},
      {std::string("a\xff") + "bcd", 5, "a" + kEllipsis},
      {std::string("a\xff") + "bcd", 6, "a\\xff" + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " in " + std::to_string(c.columns));
    std::string cut = CutText(TerminalText(c.stored), c.columns);
    EXPECT_EQ(cut, c.shown);
    // An upper bound and not an equality, since an escape or wide character that doesn't fit is
    // dropped whole and can leave columns unused.
    EXPECT_LE(admin::TextWidth(cut), c.columns);
  }
}

TEST(AdminOutputTest, FitsTableToTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    std::vector<std::string> row;
    OutputStyle style;
    std::vector<std::string> lines;
  };
  // Wider than the columns of both styles it is used with, 20 and 60, so it comes out whole in the
  // first case because the output isn't a terminal, not because it fits.
  const std::string kLong(300, 'n');
  const std::string kEuros = Repeat("\u20ac", 50);
  // Columns are two spaces apart and the last one gets no padding. In "one long name", 60 less two
  // gaps, 5 for CLASS and 16 for SEVERITY leaves 35 for NAME. In "several wide columns", 80 less 4
  // leaves 76 for three columns, shared as 25, 25 and 26. In "tiny terminal", narrowing stops at 8
  // columns or at the header's width if that is more, so the line takes 32 columns although the
  // terminal has 10.
  const Case cases[] = {
      {"fits",
       {"CLASS", "NAME"},
       {"Host", "web01"},
       {true, 12, true},
       {"CLASS  NAME", "Host   web01"}},
      {"not a terminal",
       {"CLASS", "NAME"},
       {"Host", kLong},
       {false, 20, false},
       {"CLASS  NAME", "Host   " + kLong}},
      {"one long name",
       {"CLASS", "NAME", "SEVERITY"},
       {"Host", kLong, "0 (Normal Green)"},
       {true, 60, true},
       {"CLASS  NAME" + std::string(33, ' ') + "SEVERITY",
        "Host   " + std::string(34, 'n') + kEllipsis + "  0 (Normal Green)"}},
      // Narrowed in turn, the widest first, until they are all alike.
      {"several wide columns",
       {"CLASS", "NAME", "STATUS"},
       {std::string(40, 'c'), std::string(100, 'n'), std::string(30, 's')},
       {true, 80, true},
       {"CLASS" + std::string(22, ' ') + "NAME" + std::string(23, ' ') + "STATUS",
        std::string(24, 'c') + kEllipsis + "  " + std::string(24, 'n') + kEllipsis + "  " +
            std::string(25, 's') + kEllipsis}},
      {"multi-byte",
       {"CLASS", "NAME"},
       {"Host", kEuros},
       {true, 30, true},
       {"CLASS  NAME", "Host   " + Repeat("\u20ac", 22) + kEllipsis}},
      // The cut falls inside "\x01", which goes whole; the padding makes up
      // for the column it leaves.
      {"escaped",
       {"NAME", "CLASS"},
       {"abcdefgh\x01zzzzzzzzzz", "Host"},
       {true, 17, true},
       {"NAME        CLASS", "abcdefgh" + kEllipsis + "   Host"}},
      {"tiny terminal",
       {"CLASS", "NAME", "UPDATED BY WHOM"},
       {"Host", std::string(30, 'n'), std::string(30, 'u')},
       {true, 10, true},
       {"CLASS  NAME      UPDATED BY WHOM",
        "Host   nnnnnnn" + kEllipsis + "  " + std::string(14, 'u') + kEllipsis}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.header);
    table.AddRow(c.row);
    std::ostringstream out;
    table.Print(out, c.style);
    std::string expected;
    // The comparison is of the exact bytes, so trailing spaces or a missing final newline would
    // fail too.
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(out.str(), expected);
  }
}

// A time keeps all its columns (a cut one reads as another time); the widest
// of the other columns goes first, and when even that is not enough the
// line stays wider. Object list's UPDATED keeps the time before " by".
TEST(AdminOutputTest, NeverCutsATime) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    std::vector<std::string> row;
    // Index into header and row of the column that holds the time, counted from 0.
    std::size_t kept_column;
    std::size_t kept_columns;  // of kept_column; SIZE_MAX: all
    std::size_t columns;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> kChangesHeader = {"AT",   "BY",       "CLASS",
                                                   "NAME", "SEVERITY", "STATUS"};
  const std::vector<std::string> kChange = {
      "2026-12-18T18:58:38Z", "alice", "Host", "web1", "0 (Normal Green) -> 5 (Critical Red)",
      "0 -> 3 (Running)"};
  const std::size_t kAll = SIZE_MAX;
  // In the first case the columns other than SEVERITY take 50 and the five gaps 10, so 80 leaves
  // 20 for SEVERITY. At 70 the two widest texts share 26, 13 each. At 40 both stop at 8 and the
  // line takes 60. In "history", 20 for the time, 6 for gaps and three columns of 8 make exactly
  // 50. In "object list" the limit is kTimeWidth, ellipsis included, and the line ends at 55.
  const Case cases[] = {
      {"changes, the widest text only",
       kChangesHeader,
       kChange,
       0,
       kAll,
       80,
       {"AT                    BY     CLASS  NAME  SEVERITY              STATUS",
        "2026-12-18T18:58:38Z  alice  Host   web1  0 (Normal Green) ->" + kEllipsis +
            "  0 -> 3 (Running)"}},
      {"changes, two texts cut",
       kChangesHeader,
       kChange,
       0,
       kAll,
       70,
       {"AT                    BY     CLASS  NAME  SEVERITY       STATUS",
        "2026-12-18T18:58:38Z  alice  Host   web1  0 (Normal Gr" + kEllipsis + "  0 -> 3 (Runn" +
            kEllipsis}},
      {"changes, too narrow",
       kChangesHeader,
       kChange,
       0,
       kAll,
       40,
       {"AT                    BY     CLASS  NAME  SEVERITY  STATUS",
        "2026-12-18T18:58:38Z  alice  Host   web1  0 (Norm" + kEllipsis + "  0 -> 3 " + kEllipsis}},
      {"history",
       {"AT", "BY", "SEVERITY", "STATUS"},
       {"2026-12-18T18:58:38Z", std::string(20, 'u'), "5 (Critical Red)", "3 (Running)"},
       0,
       kAll,
       50,
       {"AT                    BY        SEVERITY  STATUS",
        "2026-12-18T18:58:38Z  uuuuuuu" + kEllipsis + "  5 (Crit" + kEllipsis + "  3 (Runn" +
            kEllipsis}},
      {"object list",
       {"CLASS", "NAME", "SEVERITY", "STATUS", "UPDATED"},
       {"Host", std::string(30, 'n'), "0 (Normal Green)", "0", "2026-12-18T18:58:38Z by alice"},
       4,
       Table::kTimeWidth,
       50,
       {"CLASS  NAME      SEVERITY  STATUS  UPDATED",
        "Host   nnnnnnn" + kEllipsis + "  0 (Norm" + kEllipsis + "  0       2026-12-18T18:58:38" +
            kEllipsis}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.header);
    table.KeepUncut(c.kept_column, c.kept_columns);
    table.AddRow(c.row);
    std::ostringstream out;
    // Set as a terminal in all cases, since cells are not cut elsewhere and the test would then
    // prove nothing about the kept column.
    table.Print(out, OutputStyle{true, c.columns, true});
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(out.str(), expected);
  }
}

// Columns as a terminal draws them: East Asian wide characters and emoji
// two, combining marks none; bytes that are not UTF-8 as they are shown.
TEST(AdminOutputTest, MeasuresTextAsATerminalDrawsIt) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
  };
  // Five CJK characters of two columns make 10. The invalid bytes go through TerminalText first,
  // so each counts as its four-column escape: 1 + 4 + 4 = 9. Without that step the raw bytes are
  // measured as they stand: a lone lead byte adds one column, a lone continuation byte none.
  const Case cases[] = {
      {"ASCII", "web01", 5},
      {"empty", "", 0},
      {"a CJK name", "\u6f22\u5b57\u30b5\u30fc\u30d0", 10},
      {"full-width letters", "\uff21\uff22", 4},
      {"a combining accent", "cafe\u0301", 4},
      {"two accents on one letter", "e\u0301\u0323", 1},
      {"an emoji", "db\U0001f600", 4},
      {"a narrow non-ASCII letter", "\u00e9\u20ac", 2},
      {"invalid bytes as shown", TerminalText("a\xff\xfe"), 9},
      {"a lead byte alone", "a\xe6", 2},
      {"a continuation byte alone", "a\x80", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextWidth(c.text), c.width);
  }
}

// A wide character goes whole or not at all.
TEST(AdminOutputTest, CutsWideCharactersWhole) {
  struct Case {
    // Passed to CutText as it is, without TerminalText, as it holds nothing that needs an escape.
    std::string shown;
    std::size_t columns;
    std::string cut;
  };
  // Four CJK characters take 8 columns. Cut to 7, six are left beside the ellipsis and three
  // characters fill them. Cut to 6, five are left, a third character would need six, so two stay
  // and one column is unused. An accent adds no column but belongs to its letter: in 4 columns the
  // "e" doesn't fit and its accent goes with it.
  const Case cases[] = {
      {"\u6f22\u5b57\u6f22\u5b57", 8, "\u6f22\u5b57\u6f22\u5b57"},
      {"\u6f22\u5b57\u6f22\u5b57", 7, "\u6f22\u5b57\u6f22" + kEllipsis},
      {"\u6f22\u5b57\u6f22\u5b57", 6, "\u6f22\u5b57" + kEllipsis},
      {"\U0001f600\U0001f600", 2, kEllipsis},
      {"cafe\u0301s", 5, "cafe\u0301s"},
      {"cafe\u0301s", 4, "caf" + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + " in " + std::to_string(c.columns));
    EXPECT_EQ(CutText(c.shown, c.columns), c.cut);
  }
}

TEST(AdminOutputTest, LinesUpWideNames) {
  Table table({"CLASS", "NAME", "N"});
  // Five characters, 15 bytes, 10 columns. Padding counted in bytes or in code points would put
  // the next column in the wrong place.
  table.AddRow({"\u6f22\u5b57\u30af\u30e9\u30b9", "web", "1"});
  table.AddRow({"Host", "\u30b5\u30fc\u30d0", "2"});
  table.AddRow({"Host", "cafe\u0301", "3"});
  std::ostringstream out;
  // Called without a style, which prints the cells whole.
  table.Print(out);
  EXPECT_EQ(out.str(),
            "CLASS       NAME    N\n"
            "\u6f22\u5b57\u30af\u30e9\u30b9  web     1\n"
            "Host        \u30b5\u30fc\u30d0  2\n"
            "Host        cafe\u0301    3\n");
}

// Widths come from the first block of rows; after it a wider cell is whole
// through a pipe and cut on a terminal, and no row goes missing.
TEST(AdminOutputTest, StreamedTableKeepsTheWidthsOfItsFirstBlock) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    OutputStyle style;
    std::vector<std::string> lines;
  };
  // The block is three rows. A wide third row still widens the column for the two before it, so
  // they can't be written until it has come. A wide fourth row comes too late: through a pipe it
  // pushes its own line out, and on a terminal it is cut to the 12 columns already set, even with
  // 80 available. With no rows the output is "(none)" and no header.
  const Case cases[] = {
      {"no rows", {}, {}, {"(none)"}},
      {"fewer rows than the block",
       {{"a", "1"}, {"bbbbbbbbbbbb", "2"}},
       {},
       {"NAME          N", "a             1", "bbbbbbbbbbbb  2"}},
      {"the block's last row measured",
       {{"a", "1"}, {"b", "2"}, {"cccccccccccc", "3"}},
       {},
       {"NAME          N", "a             1", "b             2", "cccccccccccc  3"}},
      {"a wider row after the block",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"dddddddddddd", "4"}, {"e", "5"}},
       {},
       {"NAME  N", "a     1", "b     2", "c     3", "dddddddddddd  4", "e     5"}},
      {"escaped after the block",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"x\ty", "4"}},
       {},
       {"NAME  N", "a     1", "b     2", "c     3", "x\\ty  4"}},
      {"a wider row after the block on a terminal",
       {{"aaaaaaaaaaaa", "1"}, {"b", "2"}, {"c", "3"}, {std::string(30, 'd'), "4"}},
       {true, 80, true},
       {"NAME          N", "aaaaaaaaaaaa  1", "b             2", "c             3",
        "ddddddddddd" + kEllipsis + "  4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    StreamedTable table({"NAME", "N"}, c.style, out, 3);
    for (const auto& row : c.rows) table.AddRow(row);
    // Needed before the output is read: a table with fewer rows than the block is still waiting
    // for more, and that there are no rows at all is known only here.
    table.Finish();
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(out.str(), expected);
  }
}

// Element by element, the same bytes as the whole array.
TEST(AdminOutputTest, WritesAJsonArrayAsItsElementsCome) {
  const json kObject = {{"name", "a\nb"}, {"list", {1, 2}}, {"inner", {{"x", nullptr}}}};
  const std::vector<json> cases[] = {
      {},
      {kObject},
      {kObject, json::array(), json::object(), "text", 7},
      {"\xff not UTF-8", {{"bytes", "\xc3"}}},
  };
  for (const std::vector<json>& elements : cases) {
    // Made an array explicitly, because a default json is null and the case without elements would
    // then print null instead of an empty array.
    json whole = json::array();
    std::ostringstream streamed;
    admin::JsonArrayWriter writer(streamed);
    for (const json& element : elements) {
      whole.push_back(element);
      writer.Add(element);
    }
    writer.Finish();
    // The replace handler is needed because dump throws by default on bytes that are not UTF-8,
    // which the last case contains.
    SCOPED_TRACE(whole.dump(-1, ' ', false, json::error_handler_t::replace));
    std::ostringstream printed;
    admin::PrintJson(whole, printed);
    EXPECT_EQ(streamed.str(), printed.str());
  }
}

// A listing's elements are written from their fields, never built as json;
// the bytes are those of the json, whatever the texts hold.
TEST(AdminOutputTest, WritesListingElementsAsTheirJsonWouldBe) {
  // Texts where writing by hand could differ from the library: empty, quotes and backslashes,
  // control characters, valid UTF-8 of two and three bytes, and bytes that are not UTF-8.
  const std::string kTexts[] = {"host1",
                                "",
                                "a \"quoted\" \\ name",
                                "tab\there\n",
                                "\x7f\x01",
                                "caf\xc3\xa9 \xe4\xb8\xad",
                                "\xff\xc3 not UTF-8"};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    // An empty text also empties the last field, so that field is tried both with a time and
    // without one.
    ObjectInfo object{
        "Host", text, 5, 3, std::nullopt, text, text.empty() ? "" : "2026-12-01T00:00:00Z"};
    ObjectInfo with_text = object;
    // Set even when the text is empty, so an empty status text is written as well as a filled one.
    with_text.status_text = text;
    with_text.severity = 42;
    HistoryEntry entry{"2026-12-01T00:00:00Z", text, -1, 0, text};
    ChangeEntry change{"2026-12-01T00:00:00Z", text, text, "web1", true, 2, 7, text, 6, 0, {}};
    // The counterpart of the entry above: its flag is false and the three fields after it are left
    // at their defaults, where the other has values.
    ChangeEntry first{"2026-12-01T00:00:00Z", "alice", "Host", text, false, {}, {}, {}, 1, 1, {}};
    std::ostringstream written;
    std::ostringstream built;
    // Both writers get the same five elements in the same order, one from the fields and one from
    // the json. A single comparison at the end then covers the separators and brackets as well as
    // the elements.
    admin::JsonArrayWriter by_fields(written);
    admin::JsonArrayWriter by_json(built);
    for (const ObjectInfo& o : {object, with_text}) {
      admin::AddObject(by_fields, o);
      by_json.Add(admin::ObjectJson(o));
    }
    admin::AddHistory(by_fields, entry);
    by_json.Add(admin::HistoryJson(entry));
    for (const ChangeEntry& c : {change, first}) {
      admin::AddChange(by_fields, c);
      by_json.Add(admin::ChangeJson(c));
    }
    by_fields.Finish();
    by_json.Finish();
    EXPECT_EQ(written.str(), built.str());
  }
}

}  // namespace
}  // namespace cawv::test
