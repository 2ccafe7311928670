// Classes, status texts and objects, shown as text and as JSON.
#include <nlohmann/json.hpp>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using nlohmann::json;

class AdminObjectTest : public AdminTest {
 protected:
  // The tests count on an empty repository: their first listings expect (none).
  void SetUp() override { CreateRepository("demo"); }

  // Host/host1 at 5 and 3 (Running), Host/host2 at 9 and 42 (no text),
  // Printer/p1 at 0 and 0.
  void AddSampleObjects() const {
    // Classes go in before their objects, since an object of an unknown class is refused. host2 is
    // added before host1 so that a listing in order of names can be told from one in order of
    // insertion. The severity 9 has no name and the number 42 no status text, which gives both
    // fallbacks something to show.
    RunSteps({
        {{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
        {{"class", "add", "demo", "Printer"}, {}, 0, "added class Printer\n"},
        {{"status", "add", "demo", "Running", "3"}, {}, 0, "added status text \"Running\" = 3\n"},
        {{"object", "add", "demo", "Host", "host2", "--severity", "9", "--status-no", "42"},
         {},
         0,
         "added object host2 of class Host\n"},
        {{"object", "add", "demo", "Host", "host1", "--status-no", "3", "--severity", "5"},
         {},
         0,
         "added object host1 of class Host\n"},
        {{"object", "add", "demo", "Printer", "p1"}, {}, 0, "added object p1 of class Printer\n"},
    });
  }
};

TEST_F(AdminObjectTest, AddsAndListsClasses) {
  // Names are case-sensitive and sorted by their bytes, so "host" is a class of its own and comes
  // after "Printer". A duplicate and an empty name fail with exit code 1; for these just a telling
  // part of the message is given, in the last field. The option --json works before the command
  // and after its arguments.
  RunSteps({
      {{"class", "list", "demo"}, {}, 0, "(none)\n"},
      {{"class", "add", "demo", "Printer"}, {}, 0, "added class Printer\n"},
      {{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
      {{"class", "add", "demo", "Host"}, {}, 1, "", "", "class \"Host\" exists"},
      {{"class", "add", "demo", "host"}, {}, 0, "added class host\n"},
      {{"class", "add", "demo", ""}, {}, 1, "", "", "class name"},
      {{"class", "list", "demo"}, {}, 0, "CLASS\nHost\nPrinter\nhost\n"},
      {{"--json", "class", "add", "demo", "Router"},
       {},
       0,
       "{\n  \"class\": \"Router\",\n  \"ok\": true\n}\n"},
      {{"class", "list", "demo", "--json"},
       {},
       0,
       "[\n  \"Host\",\n  \"Printer\",\n  \"Router\",\n  \"host\"\n]\n"},
  });
}

TEST_F(AdminObjectTest, AddsAndListsStatusTexts) {
  // A text may exist once, but several texts may share a number: "Up" = 3 is taken while a second
  // "Running" is not. The list goes by number and then by text, hence Running before Up. "-1" must
  // be read as a number and not as an option, and 2147483647 is the largest a 32-bit integer
  // holds.
  RunSteps({
      {{"status", "list", "demo"}, {}, 0, "(none)\n"},
      {{"status", "add", "demo", "Running", "3"}, {}, 0, "added status text \"Running\" = 3\n"},
      {{"status", "add", "demo", "Not running", "-1"},
       {},
       0,
       "added status text \"Not running\" = -1\n"},
      {{"status", "add", "demo", "Up", "3"}, {}, 0, "added status text \"Up\" = 3\n"},
      {{"status", "add", "demo", "Running", "4"}, {}, 1, "", "", "\"Running\" exists"},
      {{"status", "add", "demo", "Largest", "2147483647"},
       {},
       0,
       "added status text \"Largest\" = 2147483647\n"},
      {{"status", "list", "demo"},
       {},
       0,
       "TEXT         NUMBER\n"
       "Not running  -1\n"
       "Running      3\n"
       "Up           3\n"
       "Largest      2147483647\n"},
      {{"--json", "status", "add", "demo", "Down", "0"},
       {},
       0,
       "{\n  \"number\": 0,\n  \"ok\": true,\n  \"text\": \"Down\"\n}\n"},
  });
  // Compared after parsing, so the layout does not matter but the order of the entries does: Down
  // with its 0 has to stand between -1 and 3.
  ProcessResult listed = Admin({"status", "list", "demo", "--json"});
  ASSERT_EQ(listed.exit_code, 0);
  EXPECT_EQ(json::parse(listed.out), json::parse(R"([
      {"text": "Not running", "number": -1}, {"text": "Down", "number": 0},
      {"text": "Running", "number": 3}, {"text": "Up", "number": 3},
      {"text": "Largest", "number": 2147483647}])"));
}

TEST_F(AdminObjectTest, AddsShowsAndListsObjects) {
  AddSampleObjects();
  // A status number with a text shows both, "3 (Running)", and one without shows the bare number.
  // An existing class without objects lists as (none) with exit code 0, whereas an unknown class
  // is an error. With --json a failure still leaves stdout empty and reports on stderr, so a
  // script never has to parse an error as a result.
  RunSteps({
      {{"object", "show", "demo", "Host", "host1"},
       {},
       0,
       "class:      Host\n"
       "name:       host1\n"
       "severity:   5 (Critical Red)\n"
       "status:     3 (Running)\n"
       "updated:    never\n"},
      {{"object", "show", "demo", "Host", "host2"},
       {},
       0,
       "class:      Host\n"
       "name:       host2\n"
       "severity:   9 (unknown)\n"
       "status:     42\n"
       "updated:    never\n"},
      {{"object", "list", "demo"},
       {},
       0,
       "CLASS    NAME   SEVERITY          STATUS       UPDATED\n"
       "Host     host1  5 (Critical Red)  3 (Running)  never\n"
       "Host     host2  9 (unknown)       42           never\n"
       "Printer  p1     0 (Normal Green)  0            never\n"},
      {{"object", "list", "demo", "--class", "Printer"},
       {},
       0,
       "CLASS    NAME  SEVERITY          STATUS  UPDATED\n"
       "Printer  p1    0 (Normal Green)  0       never\n"},
      {{"class", "add", "demo", "Router"}, {}, 0, "added class Router\n"},
      {{"object", "list", "demo", "--class", "Router"}, {}, 0, "(none)\n"},
      {{"object", "list", "demo", "--class", "Nope"}, {}, 1, "", "", "no class \"Nope\""},
      {{"object", "add", "demo", "Host", "host1"},
       {},
       1,
       "",
       "",
       "\"host1\" of class \"Host\" exists"},
      // The same name in another class is another object.
      {{"object", "add", "demo", "Printer", "host1"},
       {},
       0,
       "added object host1 of class Printer\n"},
      {{"object", "add", "demo", "Nope", "x"}, {}, 1, "", "", "no class \"Nope\""},
      {{"object", "show", "demo", "Host", "nope"}, {}, 1, "", "", "no object \"nope\""},
      {{"object", "show", "demo", "Nope", "host1"}, {}, 1, "", "", "no class \"Nope\""},
      {{"--json", "object", "show", "demo", "Host", "nope"}, {}, 1, "", "", "no object \"nope\""},
  });
}

TEST_F(AdminObjectTest, WritesOneJsonDocument) {
  AddSampleObjects();
  // The JSON form carries the number and its name side by side. What has no value, such as the
  // update fields of an object never updated, is null rather than left out, so a reader finds the
  // same keys in each object.
  const json kHost1 = {{"class", "Host"},       {"name", "host1"},
                       {"severity", 5},         {"severity_name", "Critical Red"},
                       {"status_no", 3},        {"status_text", "Running"},
                       {"updated_by", nullptr}, {"updated_at", nullptr}};
  const json kHost2 = {{"class", "Host"},       {"name", "host2"},
                       {"severity", 9},         {"severity_name", "unknown"},
                       {"status_no", 42},       {"status_text", nullptr},
                       {"updated_by", nullptr}, {"updated_at", nullptr}};
  const json kP1 = {{"class", "Printer"},    {"name", "p1"},
                    {"severity", 0},         {"severity_name", "Normal Green"},
                    {"status_no", 0},        {"status_text", nullptr},
                    {"updated_by", nullptr}, {"updated_at", nullptr}};
  struct Case {
    std::vector<std::string> args;
    json expected;
  };
  // An add answers with what was stored, including the zeros used when --severity and --status-no
  // are not given, but without the names that show adds. Its negative severity -4 is accepted as
  // it stands.
  const Case cases[] = {
      {{"--json", "object", "show", "demo", "Host", "host1"}, kHost1},
      {{"object", "show", "demo", "Host", "host2", "--json"}, kHost2},
      {{"--json", "object", "list", "demo"}, json::array({kHost1, kHost2, kP1})},
      {{"--json", "object", "list", "demo", "--class", "Host"}, json::array({kHost1, kHost2})},
      {{"--json", "object", "history", "demo", "Host", "host1"}, json::array()},
      {{"--json", "object", "add", "demo", "Host", "host3", "--severity", "-4", "--status-no", "7"},
       {{"ok", true}, {"class", "Host"}, {"name", "host3"}, {"severity", -4}, {"status_no", 7}}},
      {{"--json", "object", "add", "demo", "Host", "host4"},
       {{"ok", true}, {"class", "Host"}, {"name", "host4"}, {"severity", 0}, {"status_no", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    ProcessResult result = Admin(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Has to end the test when it fails, because back() on an empty string is undefined.
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    // parse() refuses anything after the first document.
    EXPECT_EQ(json::parse(result.out), c.expected);
  }
}

TEST_F(AdminObjectTest, NamesEverySeverity) {
  // Names exist for 0 to 6. The rest probe just outside that range, with -1 and 7, and both ends
  // of a 32-bit integer; such numbers are stored and shown as unknown, not refused.
  const std::pair<int, const char*> kSeverities[] = {
      {0, "Normal Green"}, {1, "No color change"},   {2, "Warning Yellow"},   {3, "Minor Yellow"},
      {4, "Major Yellow"}, {5, "Critical Red"},      {6, "Down Black"},       {7, "unknown"},
      {-1, "unknown"},     {-2147483648, "unknown"}, {2147483647, "unknown"},
  };
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  for (const auto& [severity, name] : kSeverities) {
    SCOPED_TRACE(severity);
    // One object for each number keeps the names apart, and the letter in front keeps a name like
    // "s-1" from starting with a dash, which would look like an option.
    std::string object = "s" + std::to_string(severity);
    ASSERT_EQ(
        Admin({"object", "add", "demo", "Host", object, "--severity", std::to_string(severity)})
            .exit_code,
        0);
    ProcessResult shown = Admin({"object", "show", "demo", "Host", object});
    // The text and the JSON are checked against the same pair, so the two forms cannot drift
    // apart. The closing newline ensures that nothing follows the name.
    std::string line = "severity:   " + std::to_string(severity) + " (" + name + ")\n";
    EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
    json document = json::parse(Admin({"--json", "object", "show", "demo", "Host", object}).out);
    EXPECT_EQ(document["severity"], severity);
    EXPECT_EQ(document["severity_name"], name);
  }
}

// Updates come only through the client library; a new object has none.
TEST_F(AdminObjectTest, ShowsAnEmptyHistory) {
  // The sample objects got their severity and status when they were added, and that leaves no
  // history row. An empty history is a success, unlike an unknown object or class.
  AddSampleObjects();
  RunSteps({
      {{"object", "history", "demo", "Host", "host1"}, {}, 0, "(none)\n"},
      {{"object", "history", "demo", "Host", "host1", "--json"}, {}, 0, "[]\n"},
      {{"object", "history", "demo", "Host", "nope"}, {}, 1, "", "", "no object \"nope\""},
      {{"object", "history", "demo", "Nope", "host1"}, {}, 1, "", "", "no class \"Nope\""},
  });
}

}  // namespace
}  // namespace cawv::test
