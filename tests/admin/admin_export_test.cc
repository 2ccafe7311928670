// `object export`, and export read back by `object import`.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "admin_runner.h"
#include "support/process.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// Compares the output of object export with exact texts, then feeds it back through object import.
// Each test starts from a new repository "demo" without objects. Where one RunSteps list holds
// several commands, they run against the same repository, so a step relies on the classes and
// objects added before it and the order matters. The last test takes what demo holds as its
// reference and compares one copy per format with it, both as exported bytes and as stored
// objects.
class AdminExportTest : public AdminTest {
 protected:
  void SetUp() override { CreateRepository("demo"); }
};

TEST_F(AdminExportTest, QuotesCsvFieldsThatNeedIt) {
  struct Case {
    std::string name;   // of the object
    std::string field;  // as CSV
  };
  // A field is quoted if it holds a comma, a quote, CR or LF, or if it begins or ends with a blank
  // or tab. Quotes inside are doubled, so a name that is one quote becomes four: the opening one,
  // the pair and the closing one. A blank in the middle, a semicolon, an apostrophe and letters
  // outside ASCII need no quoting.
  const Case cases[] = {
      {"plain", "plain"},
      {"in side", "in side"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"cr\r\nlf", "\"cr\r\nlf\""},
      {" leading blank", "\" leading blank\""},
      {"trailing blank ", "\"trailing blank \""},
      {"\tleading tab", "\"\tleading tab\""},
      {"trailing tab\t", "\"trailing tab\t\""},
      {"Zürich ✓", "Zürich ✓"},
      {"semicolon;and'apostrophe", "semicolon;and'apostrophe"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A class each, so that each export holds just this one object.
    std::string class_name = "C" + std::to_string(index++);
    ASSERT_EQ(Admin({"class", "add", "demo", class_name}).exit_code, 0);
    ASSERT_EQ(Admin({"object", "add", "demo", class_name, c.name}).exit_code, 0);
    // Neither --severity nor --status-no was given when the object was added, so both columns show
    // 0.
    RunSteps({{{"object", "export", "demo", "--class", class_name},
               {},
               0,
               "class,name,severity,status_no\n" + class_name + "," + c.field + ",0,0\n"}});
  }
}

TEST_F(AdminExportTest, WritesEveryObjectByClassAndName) {
  // The objects are added out of order, Printer before Host and host2 before host1, so an export
  // in order of insertion would fail. Host10 comes before host1 because 'H' is 0x48 and 'h' is
  // 0x68. With no objects, CSV still has its header line, while JSON lines give no output at all.
  RunSteps({
      {{"object", "export", "demo"}, {}, 0, "class,name,severity,status_no\n"},
      {{"object", "export", "demo", "--format", "jsonl"}, {}, 0, ""},
      {{"class", "add", "demo", "Printer"}, {}, 0, "added class Printer\n"},
      {{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
      {{"class", "add", "demo", "Net, core"}, {}, 0, "added class Net, core\n"},
      {{"object", "add", "demo", "Printer", "p1", "--severity", "2"},
       {},
       0,
       "added object p1 of class Printer\n"},
      {{"object", "add", "demo", "Host", "host2", "--status-no", "-1"},
       {},
       0,
       "added object host2 of class Host\n"},
      {{"object", "add", "demo", "Host", "Host10", "--severity", "2147483647", "--status-no",
        "-2147483648"},
       {},
       0,
       "added object Host10 of class Host\n"},
      {{"object", "add", "demo", "Host", "host1"}, {}, 0, "added object host1 of class Host\n"},
      {{"object", "add", "demo", "Net, core", "sw \"1\""},
       {},
       0,
       "added object sw \"1\" of class Net, core\n"},
      // Names compare as bytes: capitals first.
      {{"object", "export", "demo"},
       {},
       0,
       "class,name,severity,status_no\n"
       "Host,Host10,2147483647,-2147483648\n"
       "Host,host1,0,0\n"
       "Host,host2,0,-1\n"
       "\"Net, core\",\"sw \"\"1\"\"\",0,0\n"
       "Printer,p1,2,0\n"},
      {{"object", "export", "demo", "--format", "jsonl"},
       {},
       0,
       "{\"class\":\"Host\",\"name\":\"Host10\",\"severity\":2147483647,\"status_no\":-2147483648}"
       "\n"
       "{\"class\":\"Host\",\"name\":\"host1\",\"severity\":0,\"status_no\":0}\n"
       "{\"class\":\"Host\",\"name\":\"host2\",\"severity\":0,\"status_no\":-1}\n"
       "{\"class\":\"Net, core\",\"name\":\"sw \\\"1\\\"\",\"severity\":0,\"status_no\":0}\n"
       "{\"class\":\"Printer\",\"name\":\"p1\",\"severity\":2,\"status_no\":0}\n"},
      {{"object", "export", "demo", "--class", "Host", "--format", "csv"},
       {},
       0,
       "class,name,severity,status_no\n"
       "Host,Host10,2147483647,-2147483648\n"
       "Host,host1,0,0\n"
       "Host,host2,0,-1\n"},
      {{"object", "export", "demo", "--format", "jsonl", "--class", "Printer"},
       {},
       0,
       "{\"class\":\"Printer\",\"name\":\"p1\",\"severity\":2,\"status_no\":0}\n"},
      // --json changes reports, not the data.
      {{"--json", "object", "export", "demo", "--class", "Printer"},
       {},
       0,
       "class,name,severity,status_no\nPrinter,p1,2,0\n"},
      {{"class", "add", "demo", "Empty"}, {}, 0, "added class Empty\n"},
      {{"object", "export", "demo", "--class", "Empty"}, {}, 0, "class,name,severity,status_no\n"},
      // Nothing at all on standard output, not even the header.
      {{"object", "export", "demo", "--class", "Nope"}, {}, 1, "", "", "no class \"Nope\""},
      {{"object", "export", "demo", "--class", "Nope", "--format", "jsonl"},
       {},
       1,
       "",
       "",
       "no class \"Nope\""},
      {{"object", "export", "nope"}, {}, 1, "", "", "no repository named \"nope\""},
  });
}

// What export writes, import reads back as it was, however awkward the
// names; and the copy exports to the same bytes.
TEST_F(AdminExportTest, ImportReadsBackWhatExportWrote) {
  // The class names are awkward in the same ways as the object names, since both are fields of a
  // record: a comma, a blank in front with a tab behind, quotes and letters outside ASCII.
  const std::vector<std::string> kClasses = {"Host", "Net, core", " spaced\t", "Ünïcode \"cls\""};
  // Some of these could be taken for structure: "class,name" looks like the header and {"json": 1}
  // like a record. Each class gets all 20 names, so the 80 objects are distinct only by class and
  // name together.
  const std::vector<std::string> kNames = {
      "plain",       "comma, here",   "quote \"inside\"", "\"quoted\"", "\"",
      ",",           "line\nbreak",   "crlf\r\nbreak",    "cr\ronly",   "\n",
      "  leading",   "trailing  ",    "\ttabs\t",         " ",          "Zürich ✓ 日本 🙂",
      "back\\slash", "{\"json\": 1}", "class,name",       "'",          std::string(246, 'x'),
  };
  std::string source;
  int number = 0;
  for (const std::string& class_name : kClasses) {
    for (const std::string& name : kNames) {
      ++number;
      // The numbers differ from record to record, so values swapped between objects would show.
      // Record 1 gets severity 2147483646 and status 1, record 2 gets -2 and 2, record 3 gets
      // 2147483644 and the lowest 32-bit value. That one is written as a subtraction because
      // 2147483648 does not fit an int literal.
      json record = {{"class", class_name},
                     {"name", name},
                     {"severity", number % 2 == 0 ? -number : 2147483647 - number},
                     {"status_no", number % 3 == 0 ? -2147483647 - 1 : number}};
      // dump() writes a line break inside a name as an escape, so each record stays on one line,
      // as JSON lines need.
      source += record.dump() + "\n";
    }
  }
  const std::string kCount = std::to_string(kClasses.size() * kNames.size());
  // No file is named, so this import reads the records from standard input; the copies below are
  // imported from a file. --create-classes is needed because demo has no classes yet.
  RunSteps({{{"object", "import", "demo", "--format", "jsonl", "--create-classes"},
             source,
             0,
             "imported " + kCount + " objects, created 4 classes\n"}});
  const json kObjects = StoredObjects("demo");
  // Makes sure that the reference is complete; two short or empty lists would also compare equal
  // further down.
  ASSERT_EQ(kObjects.size(), kClasses.size() * kNames.size());

  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    ProcessResult exported = Admin({"object", "export", "demo", "--format", format});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    std::string copy = std::string("copy-") + format;
    // A repository for each format, copy-csv and copy-jsonl, so that the second import does not
    // meet the objects of the first.
    CreateRepository(copy);
    RunSteps({{{"object", "import", copy, WorkFile(copy + ".data", exported.out), "--format",
                format, "--create-classes"},
               {},
               0,
               "imported " + kCount + " objects, created 4 classes\n"},
              {{"object", "export", copy, "--format", format}, {}, 0, exported.out}});
    // Equal exports alone would not notice something that export leaves out both times, so the
    // stored objects are compared as well.
    EXPECT_EQ(StoredObjects(copy), kObjects);
  }
}

}  // namespace
}  // namespace cawv::test
