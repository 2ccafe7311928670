// Names that hold control characters or bytes that are not UTF-8: escaped
// in text for people, exact in JSON and in export.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "admin_runner.h"
#include "cawvapi_codes.h"
#include "output.h"
#include "store.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

using nlohmann::json;

struct Escaped {
  const char* what;
  std::string stored;
  std::string shown;       // in text output
  std::string json_value;  // what JSON gives back
};

// One of each kind: what a terminal acts on, what it cannot show, and what
// must stay as it is.
std::vector<Escaped> Names() {
  const std::string kBadBytes = "bad\xff\xfe";
  return {
      {"ESC sequence", "\x1b[31mred\x1b[0m", "\\e[31mred\\e[0m", "\x1b[31mred\x1b[0m"},
      {"newline", "two\nlines", "two\\nlines", "two\nlines"},
      {"tab", "tab\there", "tab\\there", "tab\there"},
      {"carriage return", "over\rwrite", "over\\rwrite", "over\rwrite"},
      {"bell and DEL",
       "bell\x07"
       "del\x7f",
       "bell\\x07del\\x7f",
       "bell\x07"
       "del\x7f"},
      // U+009B, the one-byte CSI of 8-bit terminals.
      {"C1 character",
       "csi\xc2\x9b"
       "2J",
       "csi\\u009b2J",
       "csi\xc2\x9b"
       "2J"},
      // JSON has no way to carry them, so it shows U+FFFD as it always has.
      {"invalid UTF-8", kBadBytes, "bad\\xff\\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"backslash", "back\\slash", "back\\\\slash", "back\\slash"},
      {"plain UTF-8", "Z\xc3\xbcrich \xe2\x9c\x93", "Z\xc3\xbcrich \xe2\x9c\x93",
       "Z\xc3\xbcrich \xe2\x9c\x93"},
  };
}

// The text reaches the terminal with nothing it would act on: no C0 byte
// but the line ends, no DEL, no C1 character.
void ExpectTerminalSafe(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "byte " << i << " of " << text;
    if (c == 0xc2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next < 0xa0) << "byte " << i << " of " << text;
    }
  }
}

TEST(TerminalTextTest, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {std::string("\0", 1), "\\x00"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"\t\n\r\x1b", "\\t\\n\\r\\e"},
      {"\\e", "\\\\e"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"\xc2\xa0", "\xc2\xa0"},                      // U+00A0, the first after the C1 range
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // U+1F600, four bytes
      {"\xc0\x9b", "\\xc0\\x9b"},                    // an overlong ESC
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xe2\x9c", "\\xe2\\x9c"},                    // cut short at the end
      {"\xe2\x9c"
       "a",
       "\\xe2\\x9ca"},  // cut short before ASCII
      {"\x80"
       "a",
       "\\x80a"},  // a lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(admin::TerminalText(c.text), c.shown);
  }
}

// Columns are measured as shown: an escaped cell takes the room of its
// escape, a UTF-8 letter one column.
TEST(TerminalTextTest, TableColumnsLineUpAsShown) {
  admin::Table table({"NAME", "N"});
  table.AddRow({"\x1b[1mA", "1"});
  table.AddRow({"Z\xc3\xbcrich", "2"});
  table.AddRow({"x", "3"});
  std::ostringstream out;
  table.Print(out);
  EXPECT_EQ(out.str(),
            "NAME    N\n"
            "\\e[1mA  1\n"
            "Z\xc3\xbcrich  2\n"
            "x       3\n");
}

class AdminEscapeTest : public AdminTest {
 protected:
  void SetUp() override {
    CreateRepository("demo");
    // For the update below, which the client library's store makes.
    ASSERT_EQ(setenv("CAWVAPI_HOME", home().c_str(), 1), 0);
  }

  // The name as class, object, status text and user, with one update by
  // that user, so that every text output has it to show.
  // The status text stands for `number`, which is the object's.
  void AddEverywhere(const std::string& name, int number) const {
    std::string status = std::to_string(number);
    ASSERT_EQ(Admin({"class", "add", "demo", name}).exit_code, 0);
    ASSERT_EQ(Admin({"status", "add", "demo", name, status}).exit_code, 0);
    ASSERT_EQ(Admin({"object", "add", "demo", name, name, "--status-no", status}).exit_code, 0);
    ASSERT_EQ(Admin({"user", "add", "demo", name, "--password-stdin"}, "Pw-1\n").exit_code, 0);
    std::unique_ptr<Store> store;
    ASSERT_EQ(OpenStore("demo", &store), CAWV_OK);
    ASSERT_EQ(store->SignOn(name, "Pw-1"), CAWV_OK);
    std::int32_t updated = 0;
    ObjectChanges changes;
    changes.severity = 5;
    ASSERT_EQ(store->UpdateObjects(name, ObjectSelection{{name}}, changes, &updated), CAWV_OK);
    ASSERT_EQ(updated, 1);
  }
};

TEST_F(AdminEscapeTest, TextOutputShowsNamesEscaped) {
  int number = 0;
  for (const Escaped& name : Names()) {
    SCOPED_TRACE(name.what);
    AddEverywhere(name.stored, ++number);
    std::string status = std::to_string(number);
    bool escaped = name.shown != name.stored;

    ProcessResult shown = Admin({"object", "show", "demo", name.stored, name.stored});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    std::string block = "class:      " + name.shown + "\nname:       " + name.shown +
                        "\nseverity:   5 (Critical Red)\nstatus:     " + status + " (" +
                        name.shown + ")\nupdated:    ";
    EXPECT_EQ(shown.out.substr(0, block.size()), block);
    std::string by = " by " + name.shown + "\n";
    EXPECT_EQ(shown.out.substr(shown.out.size() - std::min(by.size(), shown.out.size())), by);

    // The timestamp and two blanks, then the user in a column of its own.
    ProcessResult history = Admin({"object", "history", "demo", name.stored, name.stored});
    EXPECT_EQ(history.exit_code, 0) << history.err;
    std::string row = history.out.substr(history.out.find('\n') + 1);
    ASSERT_GE(row.size(), 22u) << history.out;
    std::string after_at = row.substr(22);
    EXPECT_EQ(after_at.substr(0, name.shown.size()), name.shown) << history.out;
    const std::string end = "5 (Critical Red)  " + status + " (" + name.shown + ")\n";
    ASSERT_GE(after_at.size(), name.shown.size() + end.size()) << history.out;
    EXPECT_EQ(after_at.substr(after_at.size() - end.size()), end);
    std::string between =
        after_at.substr(name.shown.size(), after_at.size() - name.shown.size() - end.size());
    EXPECT_GE(between.size(), 2u);
    EXPECT_EQ(between.find_first_not_of(' '), std::string::npos) << history.out;

    ProcessResult listed = Admin({"object", "list", "demo", "--class", name.stored});
    ProcessResult users = Admin({"user", "list", "demo"});
    ProcessResult statuses = Admin({"status", "list", "demo"});
    for (const ProcessResult* result : {&shown, &history, &listed, &users, &statuses}) {
      ExpectTerminalSafe(result->out);
      if (escaped) {
        EXPECT_EQ(result->out.find(name.stored), std::string::npos) << result->out;
      }
    }
    EXPECT_NE(listed.out.find("\n" + name.shown + "  "), std::string::npos) << listed.out;
    EXPECT_NE(users.out.find("\n" + name.shown + "\n"), std::string::npos) << users.out;
    EXPECT_NE(statuses.out.find("\n" + name.shown + "  "), std::string::npos) << statuses.out;
  }
}

TEST_F(AdminEscapeTest, SuccessSentencesShowNamesEscaped) {
  for (const Escaped& name : Names()) {
    SCOPED_TRACE(name.what);
    ProcessResult added = Admin({"class", "add", "demo", name.stored});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "added class " + name.shown + "\n");
  }
}

TEST_F(AdminEscapeTest, ErrorMessagesShowNamesEscaped) {
  for (const Escaped& name : Names()) {
    SCOPED_TRACE(name.what);
    // One message from the store, one from the command line's parser.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"object", "show", "demo", name.stored, "x"},
          std::vector<std::string>{"object", "add", "demo", "C", "x", "--severity", name.stored}}) {
      SCOPED_TRACE(args[1]);
      ProcessResult result = Admin(args);
      EXPECT_NE(result.exit_code, 0);
      EXPECT_EQ(result.err.rfind("cawvadmin: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("\"" + name.shown + "\""), std::string::npos) << result.err;
      ExpectTerminalSafe(result.err);
      if (name.shown != name.stored) {
        EXPECT_EQ(result.err.find(name.stored), std::string::npos) << result.err;
      }
    }
  }
}

// The prompt names the user as it was given on the command line.
TEST_F(AdminEscapeTest, PasswordPromptShowsTheUserEscaped) {
  const std::string kUser = "ev\x1b[2Jil";
  const std::string kPrompt = "Password for ev\\e[2Jil: ";
  TerminalResult result =
      RunOnTerminal(CAWVADMIN_PATH, {"user", "add", "demo", kUser}, Environment(),
                    {{kPrompt, "Terminal-Pw-1"}, {"Again: ", "Terminal-Pw-1"}});
  ASSERT_FALSE(result.timed_out) << result.transcript;
  EXPECT_EQ(result.transcript, kPrompt + "\r\nAgain: \r\n");
  EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
}

TEST_F(AdminEscapeTest, JsonAndExportKeepTheStoredValue) {
  int number = 0;
  for (const Escaped& name : Names()) {
    SCOPED_TRACE(name.what);
    AddEverywhere(name.stored, ++number);

    ProcessResult shown = Admin({"--json", "object", "show", "demo", name.stored, name.stored});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    json object = json::parse(shown.out);
    for (const char* field : {"class", "name", "status_text", "updated_by"}) {
      SCOPED_TRACE(field);
      EXPECT_EQ(object[field], name.json_value);
    }
    ProcessResult history =
        Admin({"--json", "object", "history", "demo", name.stored, name.stored});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    EXPECT_EQ(json::parse(history.out).at(0)["by"], name.json_value);
    ProcessResult users = Admin({"--json", "user", "list", "demo"});
    ASSERT_EQ(users.exit_code, 0) << users.err;
    json user_ids = json::parse(users.out);
    EXPECT_NE(std::find(user_ids.begin(), user_ids.end(), name.json_value), user_ids.end());

    // Data, not text for people: what is stored, as each format carries it.
    ProcessResult csv = Admin({"object", "export", "demo", "--class", name.stored});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_NE(csv.out.find(name.stored), std::string::npos) << csv.out;
    if (name.shown != name.stored) {
      EXPECT_EQ(csv.out.find(name.shown), std::string::npos) << csv.out;
    }
    ProcessResult lines =
        Admin({"object", "export", "demo", "--class", name.stored, "--format", "jsonl"});
    ASSERT_EQ(lines.exit_code, 0) << lines.err;
    json record = json::parse(lines.out);
    EXPECT_EQ(record["class"], name.json_value);
    EXPECT_EQ(record["name"], name.json_value);
  }
}

}  // namespace
}  // namespace cawv::test
