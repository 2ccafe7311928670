// The listings of object list, object history and changes as a pipe
// receives them: wide characters lined up, and a listing longer than the
// rows a table is measured from written whole.
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using nlohmann::json;

class AdminListingTest : public AdminTest {
 protected:
  void SetUp() override { CreateRepository("demo"); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two columns a character of East Asian width, none a combining accent.
TEST_F(AdminListingTest, LinesUpWideAndCombiningCharacters) {
  RunSteps({
      {{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
      {{"class", "add", "demo", "\u6f22\u5b57"}, {}, 0, "added class \u6f22\u5b57\n"},
      {{"object", "add", "demo", "Host", "\u30b5\u30fc\u30d0"},
       {},
       0,
       "added object \u30b5\u30fc\u30d0 of class Host\n"},
      {{"object", "add", "demo", "Host", "cafe\u0301"},
       {},
       0,
       "added object cafe\u0301 of class Host\n"},
      {{"object", "add", "demo", "\u6f22\u5b57", "db\U0001f600"},
       {},
       0,
       "added object db\U0001f600 of class \u6f22\u5b57\n"},
      {{"object", "list", "demo"},
       {},
       0,
       "CLASS  NAME    SEVERITY          STATUS  UPDATED\n"
       "Host   cafe\u0301    0 (Normal Green)  0       never\n"
       "Host   \u30b5\u30fc\u30d0  0 (Normal Green)  0       never\n"
       "\u6f22\u5b57   db\U0001f600    0 (Normal Green)  0       never\n"},
      {{"summary", "demo"},
       {},
       0,
       "CLASS          SEVERITY          OBJECTS\n"
       "Host           0 (Normal Green)        2\n"
       "\u6f22\u5b57           0 (Normal Green)        1\n"
       "(all classes)  0 (Normal Green)        3\n"},
  });
}

// The columns are as wide as the widest cell of the first 1,000 rows, the
// 1,000th included; a wider cell after them is written in full, and the
// rows after it keep the widths.
TEST_F(AdminListingTest, ListingLongerThanItsMeasuredRowsKeepsWidthsAndEveryRow) {
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  std::string csv = "class,name\n";
  std::vector<std::string> names;
  for (int i = 0; i < 999; ++i) {
    std::string digits = std::to_string(i);
    names.push_back("h" + std::string(4 - digits.size(), '0') + digits);  // "h0042"
  }
  names.push_back("h0999-longest");                    // the 1,000th row
  names.push_back("i-longer-than-any-measured-name");  // the 1,001st
  names.push_back("j");
  for (const std::string& name : names) csv += "Host," + name + "\n";
  ProcessResult imported = Admin({"object", "import", "demo", WorkFile("objects.csv", csv)});
  ASSERT_EQ(imported.out, "imported 1002 objects\n") << imported.err;

  ProcessResult listed = Admin({"object", "list", "demo"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 1003u);
  const std::string kRest = "  0 (Normal Green)  0       never";
  EXPECT_EQ(lines[0], "CLASS  NAME           SEVERITY          STATUS  UPDATED");
  EXPECT_EQ(lines[1], "Host   h0000        " + kRest);
  EXPECT_EQ(lines[1000], "Host   h0999-longest" + kRest);
  EXPECT_EQ(lines[1001], "Host   i-longer-than-any-measured-name" + kRest);
  EXPECT_EQ(lines[1002], "Host   j            " + kRest);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines[i + 1].substr(0, 7 + names[i].size()), "Host   " + names[i]);
  }

  ProcessResult as_json = Admin({"--json", "object", "list", "demo"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json objects = json::parse(as_json.out);
  ASSERT_EQ(objects.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(objects[i]["name"], names[i]);
}

}  // namespace
}  // namespace cawv::test
