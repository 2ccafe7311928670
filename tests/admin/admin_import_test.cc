// `object import`: CSV and JSON lines read into a repository, all or nothing.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Both ends belong to the range: ReadsCsv stores -2147483648 and 2147483647, and RefusesBadRecords
// sees 2147483648 and -2147483649 refused with this text in the message. The tests compare whole
// messages, so the wording must match the tool's to the letter.
const std::string kInt32Range = "-2147483648 to 2147483647";

// A line whose name is `depth` arrays one inside the other.
std::string Nested(int depth) {
  // The object around the arrays is a level too, so Nested(31) is 32 levels deep, the deepest that
  // is accepted, and Nested(32) is 33. The name value takes two bytes a level, which is where the
  // "62 bytes" of the 31-array case comes from. No line end is added; a caller that wants one
  // appends it.
  return R"({"class": "Host", "name": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Fixture for the import tests. FreshRepository gives a case a place of its own, and ImportInto
// writes the text to a file and runs the command on it, so a test needs little more than its input
// and the expected result.
class AdminImportTest : public AdminTest {
 protected:
  // A new repository with the classes Host and Printer, and no objects.
  std::string FreshRepository() {
    // The counter makes the names r0, r1 and so on, so a test may ask for a new repository on each
    // turn of a loop without meeting the one before.
    std::string name = "r" + std::to_string(repositories_++);
    CreateRepository(name);
    // The two classes must exist beforehand: without --create-classes an import refuses a record
    // of an unknown class, and with it the result line would also count the classes created, which
    // ExpectImported does not allow for.
    RunSteps({{{"class", "add", name, "Host"}, {}, 0, "added class Host\n"},
              {{"class", "add", name, "Printer"}, {}, 0, "added class Printer\n"}});
    return name;
  }

  // Imports `input` from a file, in a repository of its own.
  ProcessResult ImportInto(const std::string& repository, const std::string& format,
                           const std::string& input, bool create_classes = false) {
    // Each call writes a file under a new number, so an input is not overwritten by the next one
    // in the same test.
    std::string file = WorkFile("input-" + std::to_string(files_++), input);
    std::vector<std::string> args = {"object", "import", repository, file, "--format", format};
    // Left out by default, so that a class missing from the repository is an error unless a test
    // asks otherwise.
    if (create_classes) args.push_back("--create-classes");
    return Admin(args);
  }

 private:
  // googletest builds a new fixture object for each test, so both counters start at 0 there and
  // only grow while the test runs.
  int repositories_ = 0;
  int files_ = 0;
};

// One input that must be accepted, and everything the repository must hold afterwards.
struct ReadCase {
  const char* name;
  std::string input;
  // One [class, name, severity, status_no] array for each object, sorted by class and then name,
  // whatever the order of the input: "quoted fields" reads a,b first but expects the name that is
  // a single quote mark before it. A case without objects needs json::array(), since a bare {}
  // would make a null, which is not equal to an empty list.
  json objects;  // as StoredObjects lists them
};

// Checks a successful import that created no classes: the line must end right after the count, as
// in "imported 1 object" or "imported 0 objects". The checks are EXPECTs, so the caller still goes
// on to compare what was stored.
void ExpectImported(const ProcessResult& result, std::size_t count) {
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "imported " + std::to_string(count) + (count == 1 ? " object\n" : " objects\n"));
}

// Fixes what the CSV reader accepts. Line breaks inside quotes are kept byte for byte, so
// "crlf\r\ninside" keeps its CR, while outside quotes LF, CR LF and a lone CR each end a record.
// Blanks belong to the field. Numbers are read as decimal, so 007 is stored as 7 and -0 as 0, and
// an empty number counts as 0, quoted or not.
TEST_F(AdminImportTest, ReadsCsv) {
  // The byte order mark stands in a literal of its own because a hex escape runs on through every
  // hex digit after it: written together, the c of "class" would be taken into \xBF. The name of
  // 246 characters is the longest accepted; RefusesBadRecords has the one of 247.
  const ReadCase cases[] = {
      {"the usual header",
       "class,name,severity,status_no\nHost,h1,5,3\nPrinter,p1,0,-7\n",
       {{"Host", "h1", 5, 3}, {"Printer", "p1", 0, -7}}},
      {"columns in any order, optional ones left out",
       "status_no,name,class\n4,h1,Host\n",
       {{"Host", "h1", 0, 4}}},
      {"empty numbers are 0",
       "class,name,severity,status_no\nHost,h1,,\nHost,h2,\"\",7\n",
       {{"Host", "h1", 0, 0}, {"Host", "h2", 0, 7}}},
      {"numbers at the limits",
       "class,name,severity,status_no\nHost,h1,-2147483648,2147483647\nHost,h2,007,-0\n",
       {{"Host", "h1", -2147483648, 2147483647}, {"Host", "h2", 7, 0}}},
      {"quoted fields",
       "class,name,severity\n\"Host\",\"a,b\",\"5\"\nHost,\"say \"\"hi\"\"\",0\nHost,\"\"\"\",0\n",
       {{"Host", "\"", 0, 0}, {"Host", "a,b", 5, 0}, {"Host", "say \"hi\"", 0, 0}}},
      {"line breaks inside quotes",
       "class,name\nHost,\"two\nlines\"\nHost,\"crlf\r\ninside\"\nHost,\"\n\"\n",
       {{"Host", "\n", 0, 0}, {"Host", "crlf\r\ninside", 0, 0}, {"Host", "two\nlines", 0, 0}}},
      {"CR LF line ends",
       "class,name\r\nHost,h1\r\nHost,h2\r\n",
       {{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}}},
      {"a lone CR ends a record too",
       "class,name\rHost,h1\rHost,h2",
       {{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}}},
      {"no line end at the end", "class,name\nHost,h1", {{"Host", "h1", 0, 0}}},
      {"blanks are kept",
       "class,name\nHost, h1 \nHost,\th2\t\nHost,in side\n",
       {{"Host", "\th2\t", 0, 0}, {"Host", " h1 ", 0, 0}, {"Host", "in side", 0, 0}}},
      {"empty lines are passed over",
       "\n\r\nclass,name\n\nHost,h1\n\r\n\nHost,h2\n\n",
       {{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}}},
      {"a byte order mark before the header",
       "\xEF\xBB\xBF"
       "class,name\nHost,h1\n",
       {{"Host", "h1", 0, 0}}},
      {"UTF-8", "class,name\nHost,Zürich ✓ 日本\n", {{"Host", "Zürich ✓ 日本", 0, 0}}},
      {"the same name in two classes",
       "class,name\nHost,x\nPrinter,x\n",
       {{"Host", "x", 0, 0}, {"Printer", "x", 0, 0}}},
      {"the longest name",
       "class,name\nHost," + std::string(246, 'n') + "\n",
       {{"Host", std::string(246, 'n'), 0, 0}}},
      {"empty input", "", json::array()},
      {"only empty lines", "\n\r\n\n", json::array()},
      {"only a header", "class,name,severity,status_no\n", json::array()},
  };
  // Names such as h1 come back in many cases, so each case needs its own repository; in a shared
  // one the second h1 would be refused as existing.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string repository = FreshRepository();
    // The expected count comes from the object list, so a case cannot contradict itself; the three
    // inputs without records expect "imported 0 objects".
    ExpectImported(ImportInto(repository, "csv", c.input), c.objects.size());
    // The whole list is compared, so an extra object, a changed byte in a name or a different
    // order fails the case.
    EXPECT_EQ(StoredObjects(repository), c.objects);
  }
}

// The JSON lines counterpart of ReadsCsv. Here blanks around an object carry no meaning, so a line
// of spaces and tabs is passed over, and severity and status_no are 0 when their keys are left
// out.
TEST_F(AdminImportTest, ReadsJsonLines) {
  const ReadCase cases[] = {
      {"every key",
       R"({"class": "Host", "name": "h1", "severity": 5, "status_no": 3})"
       "\n"
       R"({"class": "Printer", "name": "p1", "severity": 0, "status_no": -7})"
       "\n",
       {{"Host", "h1", 5, 3}, {"Printer", "p1", 0, -7}}},
      {"keys in any order, optional ones left out",
       R"({"status_no": 4, "name": "h1", "class": "Host"})"
       "\n"
       R"({"name": "h2", "class": "Host"})"
       "\n",
       {{"Host", "h1", 0, 4}, {"Host", "h2", 0, 0}}},
      {"numbers at the limits",
       R"({"class": "Host", "name": "h1", "severity": -2147483648, "status_no": 2147483647})"
       "\n",
       {{"Host", "h1", -2147483648, 2147483647}}},
      {"escapes",
       R"({"class": "Host", "name": "\u00e9\n\"\\\t"})"
       "\n",
       {{"Host", "é\n\"\\\t", 0, 0}}},
      {"blank lines and blanks around",
       "\n  \t\r\n  {\"class\":\"Host\",\"name\":\"h1\"}  \n\n",
       {{"Host", "h1", 0, 0}}},
      {"CR LF line ends",
       "{\"class\":\"Host\",\"name\":\"h1\"}\r\n{\"class\":\"Host\",\"name\":\"h2\"}\r\n",
       {{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}}},
      {"no line end at the end", R"({"class":"Host","name":"h1"})", {{"Host", "h1", 0, 0}}},
      {"UTF-8", "{\"class\":\"Host\",\"name\":\"Zürich ✓\"}\n", {{"Host", "Zürich ✓", 0, 0}}},
      {"empty input", "", json::array()},
      {"only blank lines", "\n \n\r\n", json::array()},
  };
  // Runs like the loop of ReadsCsv, with the format switched to jsonl.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string repository = FreshRepository();
    ExpectImported(ImportInto(repository, "jsonl", c.input), c.objects.size());
    EXPECT_EQ(StoredObjects(repository), c.objects);
  }
}

// One input that must be refused, and the message for it.
struct BadCase {
  const char* name;
  const char* format;
  // A std::string and not a char pointer, so that it can hold a zero byte: the case "zero byte in
  // a name" uses an s literal, which keeps its full length where a plain literal would be cut at
  // the zero.
  std::string input;
  std::string err;    // all of standard error, or its beginning when `whole` is false
  bool whole = true;  // false where the rest is the JSON parser's own wording
};

// Every case meets a repository that holds Host/old and nothing else, and
// must leave it so.
TEST_F(AdminImportTest, RefusesBadRecords) {
  // The refused value follows this text. From CSV it is shown as quoted text, "1.5" with its
  // quotes; from JSON it is shown as JSON, so the number 1.5 stands bare and only a string such as
  // "5" has quotes.
  const std::string kNumber = "must be a whole number from " + kInt32Range + ", not ";
  const std::string kMalformed =
      "malformed CSV: a quote in an unquoted field, or text after a closing quote\n";
  const BadCase cases[] = {
      // The header.
      {"unknown column", "csv", "class,name,colour\nHost,h1,red\n",
       "line 1: unknown column \"colour\"\n"},
      {"column names are case-sensitive", "csv", "Class,name\n",
       "line 1: unknown column \"Class\"\n"},
      {"blanks are part of a column name", "csv", "class, name\n",
       "line 1: unknown column \" name\"\n"},
      {"repeated column", "csv", "class,name,severity,class\n",
       "line 1: repeated column \"class\"\n"},
      {"no class column", "csv", "name,severity\nh1,1\n", "line 1: missing column \"class\"\n"},
      {"no name column", "csv", "class,status_no\n", "line 1: missing column \"name\"\n"},
      {"a header after empty lines", "csv", "\n\r\n\nclass,nom\n",
       "line 4: unknown column \"nom\"\n"},
      // Fields.
      {"too few fields", "csv", "class,name,severity\nHost,h1,1\nHost,h2\n",
       "line 3: 2 fields where the header has 3\n"},
      {"too many fields", "csv", "class,name\nHost,h1,5\n",
       "line 2: 3 fields where the header has 2\n"},
      {"letters for a number", "csv", "class,name,severity\nHost,h1,high\n",
       "line 2: severity " + kNumber + "\"high\"\n"},
      {"a blank in a number", "csv", "class,name,status_no\nHost,h1, 5\n",
       "line 2: status_no " + kNumber + "\" 5\"\n"},
      {"a plus sign", "csv", "class,name,status_no\nHost,h1,+5\n",
       "line 2: status_no " + kNumber + "\"+5\"\n"},
      {"hexadecimal", "csv", "class,name,severity\nHost,h1,0x10\n",
       "line 2: severity " + kNumber + "\"0x10\"\n"},
      {"a fraction", "csv", "class,name,status_no\nHost,h1,1.5\n",
       "line 2: status_no " + kNumber + "\"1.5\"\n"},
      {"past int32", "csv", "class,name,severity\nHost,h1,2147483648\n",
       "line 2: severity " + kNumber + "\"2147483648\"\n"},
      {"below int32", "csv", "class,name,severity\nHost,h1,-2147483649\n",
       "line 2: severity " + kNumber + "\"-2147483649\"\n"},
      {"empty name", "csv", "class,name\nHost,\n",
       "line 2: an object name must have 1 to 255 characters\n"},
      {"name too long for Calvorn2", "csv", "class,name\nHost," + std::string(247, 'n') + "\n",
       "line 2: the object name has 247 characters; Calvorn2 takes at most 246\n"},
      {"zero byte in a name", "csv", "class,name\nHost,\"a\0b\"\n"s,
       "line 2: an object name must not contain a zero byte\n"},
      {"unknown class", "csv", "class,name\nHost,h1\nRouter,r1\n", "line 3: no class \"Router\"\n"},
      {"class names are case-sensitive", "csv", "class,name\nhost,h1\n",
       "line 2: no class \"host\"\n"},
      {"already in the repository", "csv", "class,name\nHost,h1\nHost,old\n",
       "line 3: object \"old\" of class \"Host\" exists\n"},
      {"twice in the input", "csv", "class,name\nHost,d\nHost,e\nPrinter,d\nHost,d\n",
       "line 5: object \"d\" of class \"Host\" exists\n"},
      // Quoting.
      {"a quote in an unquoted field", "csv", "class,name\nHost,a\"b\n", "line 2: " + kMalformed},
      {"text after a closing quote", "csv", "class,name\nHost,\"a\"b\n", "line 2: " + kMalformed},
      {"a blank after a closing quote", "csv", "class,name\nHost,\"a\" \n",
       "line 2: " + kMalformed},
      {"a quoted field never closed", "csv", "class,name\nHost,h1\nHost,\"open\nmore\n",
       "line 3: malformed CSV: a quoted field is not closed\n"},
      // Where a record begins.
      {"after quoted line breaks", "csv", "class,name\nHost,\"a\nb\nc\"\nHost,ok\nHost,\n",
       "line 6: an object name must have 1 to 255 characters\n"},
      {"after quoted CR LF and empty lines", "csv",
       "class,name\r\nHost,\"a\r\nb\"\r\n\r\n\r\nNope,x\r\n", "line 6: no class \"Nope\"\n"},
      {"a bad record over several lines", "csv", "class,name\nHost,h1\nHost,\"x\ny\",extra\n",
       "line 3: 3 fields where the header has 2\n"},
      {"after a lone CR", "csv", "class,name\rHost,h1\rNope,x\r", "line 3: no class \"Nope\"\n"},

      {"an array", "jsonl", "[1, 2]\n", "line 1: not a JSON object\n"},
      {"a string", "jsonl", "\"Host\"\n", "line 1: not a JSON object\n"},
      {"no class", "jsonl", R"({"name": "h1"})", "line 1: missing key \"class\"\n"},
      {"no name", "jsonl", R"({"class": "Host", "severity": 1})", "line 1: missing key \"name\"\n"},
      {"unknown key", "jsonl", R"({"class": "Host", "name": "h1", "colour": "red"})",
       "line 1: unknown key \"colour\"\n"},
      {"keys are case-sensitive", "jsonl", R"({"Class": "Host", "name": "h1"})",
       "line 1: unknown key \"Class\"\n"},
      {"repeated key", "jsonl", R"({"class": "Host", "name": "h1", "name": "h2"})",
       "line 1: repeated key \"name\"\n"},
      {"a number for a name", "jsonl", R"({"class": "Host", "name": 5})",
       "line 1: name must be a string, not 5\n"},
      {"null for a class", "jsonl", R"({"class": null, "name": "h1"})",
       "line 1: class must be a string, not null\n"},
      {"an object for a name, keys and all", "jsonl",
       R"({"class": "Host", "name": {"class": "x"}})",
       "line 1: name must be a string, not {\"class\":\"x\"}\n"},
      {"a number as text", "jsonl", R"({"class": "Host", "name": "h1", "severity": "5"})",
       "line 1: severity " + kNumber + "\"5\"\n"},
      {"a fraction", "jsonl", R"({"class": "Host", "name": "h1", "status_no": 1.5})",
       "line 1: status_no " + kNumber + "1.5\n"},
      {"true", "jsonl", R"({"class": "Host", "name": "h1", "status_no": true})",
       "line 1: status_no " + kNumber + "true\n"},
      {"past int32", "jsonl", R"({"class": "Host", "name": "h1", "severity": 2147483648})",
       "line 1: severity " + kNumber + "2147483648\n"},
      {"below int32", "jsonl", R"({"class": "Host", "name": "h1", "severity": -2147483649})",
       "line 1: severity " + kNumber + "-2147483649\n"},
      {"zero byte in a name", "jsonl", R"({"class": "Host", "name": "a\u0000b"})",
       "line 1: an object name must not contain a zero byte\n"},
      {"unknown class", "jsonl",
       "{\"class\":\"Host\",\"name\":\"h1\"}\n{\"class\":\"Nope\",\"name\":\"x\"}\n",
       "line 2: no class \"Nope\"\n"},
      {"already in the repository", "jsonl", R"({"class": "Host", "name": "old"})",
       "line 1: object \"old\" of class \"Host\" exists\n"},
      {"twice in the input", "jsonl",
       "{\"class\":\"Host\",\"name\":\"d\"}\n\n{\"class\":\"Host\",\"name\":\"d\"}\n",
       "line 3: object \"d\" of class \"Host\" exists\n"},
      {"after blank lines", "jsonl", "\n\n{\"class\":\"Host\",\"name\":\"h1\"}\n \n{}\n",
       "line 5: missing key \"class\"\n"},
      {"trailing garbage", "jsonl", R"({"class": "Host", "name": "h1"} x)",
       "line 1: malformed JSON at column ", false},
      {"two objects on a line", "jsonl",
       R"({"class": "Host", "name": "h1"}{"class": "Host", "name": "h2"})",
       "line 1: malformed JSON at column ", false},
      {"cut short", "jsonl", "{\"class\":\"Host\",\"name\":\"h1\"}\n{\"class\": \"Host\",\n",
       "line 2: malformed JSON at column ", false},
      {"not UTF-8", "jsonl", "{\"class\": \"Host\", \"name\": \"\xff\"}\n",
       "line 1: malformed JSON at column ", false},
      // Nesting is bounded, and a message shows at most the start of a value.
      {"nested 100,000 deep", "jsonl", Nested(100000) + "\n",
       "line 1: values nested deeper than 32 levels\n"},
      {"objects nested 100,000 deep", "jsonl",
       R"({"class": "Host", "name": )" + Repeated(R"({"a":)", 100000) + "1" +
           std::string(100000, '}') + "}\n",
       "line 1: values nested deeper than 32 levels\n"},
      {"nested 33 levels", "jsonl", Nested(32), "line 1: values nested deeper than 32 levels\n"},
      {"nested 32 levels", "jsonl", Nested(31),
       "line 1: name must be a string, not an array of 62 bytes beginning " + std::string(31, '[') +
           std::string(28, ']') + "\u2026\n"},
      {"a value of 5 MB", "jsonl",
       R"({"class": "Host", "name": [")" + std::string(5000000, 'a') + "\"]}\n",
       "line 1: name must be a string, not an array of 5000004 bytes beginning [\"" +
           std::string(57, 'a') + "\u2026\n"},
      {"cut between characters", "jsonl",
       R"({"class": "Host", "name": [")" + Repeated("\u00e9", 100) + "\"]}\n",
       "line 1: name must be a string, not an array of 204 bytes beginning [\"" +
           Repeated("\u00e9", 57) + "\u2026\n"},
      {"a long unknown key", "jsonl",
       R"({"class": "Host", "name": "h1", ")" + std::string(1000, 'k') + "\": 1}\n",
       "line 1: unknown key a string of 1002 bytes beginning \"" + std::string(58, 'k') +
           "\u2026\n"},
      {"a long token the parser stopped at", "jsonl",
       R"({"class": "Host", "name": ")" + std::string(1000, 'a') + R"(\x"})" + "\n",
       "line 1: malformed JSON at column 1029: syntax error while parsing value - invalid string:"
       " forbidden character after backslash; last read: '\"" +
           std::string(58, 'a') + "\u2026'\n"},
      {"a long unknown column", "csv", "class,name," + std::string(100000, 'c') + "\nHost,h1,x\n",
       "line 1: unknown column a text of 100000 bytes beginning \"" + std::string(59, 'c') +
           "\u2026\n"},
  };
  CreateRepository("demo");
  RunSteps({{{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
            {{"class", "add", "demo", "Printer"}, {}, 0, "added class Printer\n"},
            {{"object", "add", "demo", "Host", "old"}, {}, 0, "added object old of class Host\n"}});
  // Taken once, before the loop, so anything a refused import left behind would also fail the
  // cases after it.
  const json kBefore = StoredObjects("demo");
  for (const BadCase& c : cases) {
    // The format is part of the trace because names such as "unknown class" occur for both
    // formats.
    SCOPED_TRACE(std::string(c.format) + ": " + c.name);
    // Classes are not to be created here, or the unknown class cases would succeed.
    ProcessResult result = ImportInto("demo", c.format, c.input);
    // Refused input ends with 1; a command line that cannot be understood ends with 2, as
    // RefusesWhatCannotBeRead shows.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // The table leaves out the program's name, which is put before the message here.
    std::string expected = "cawvadmin: " + c.err;
    if (c.whole) {
      EXPECT_EQ(result.err, expected);
    } else {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // message begins with the expected text.
      EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
      // The first line feed must be the last character, so the parser's wording stays on one line.
      // With no line feed at all, find returns npos and the check fails as well.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    EXPECT_EQ(StoredObjects("demo"), kBefore);
  }
}

// The good records before a bad one, and the classes they brought, are gone
// with it.
TEST_F(AdminImportTest, StoresNothingWhenARecordFails) {
  // Unlike BadCase, err here is the complete message with the program's name.
  struct Case {
    const char* format;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"csv",
       "class,name,severity\nHost,h1,1\nRouter,r1,2\nHost,\"multi\nline\",3\nHost,h2,x\nHost,h3,"
       "4\n",
       "cawvadmin: line 6: severity must be a whole number from " + kInt32Range + ", not \"x\"\n"},
      {"jsonl",
       "{\"class\":\"Host\",\"name\":\"h1\"}\n{\"class\":\"Router\",\"name\":\"r1\"}\n"
       "\n{\"class\":\"Host\",\"name\":\"h1\"}\n{\"class\":\"Host\",\"name\":\"h3\"}\n",
       "cawvadmin: line 4: object \"h1\" of class \"Host\" exists\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string repository = FreshRepository();
    // Creating classes is switched on so that Router is accepted and the import gets as far as the
    // later, bad record.
    ProcessResult result = ImportInto(repository, c.format, c.input, /*create_classes=*/true);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(StoredObjects(repository), json::array());
    // Router must be missing from the list: a class made during the import is undone together with
    // the objects.
    EXPECT_EQ(Admin({"class", "list", repository}).out, "CLASS\nHost\nPrinter\n");
  }
}

TEST_F(AdminImportTest, CreatesClassesOnlyWhenAsked) {
  // Router comes three times and Switch once among six records, so the result must count 2
  // classes, not 4.
  const std::string kInput =
      "class,name\nHost,h1\nRouter,r1\nSwitch,s1\nRouter,r2\nHost,h2\nRouter,r3\n";
  std::string repository = FreshRepository();
  ProcessResult refused = ImportInto(repository, "csv", kInput);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "cawvadmin: line 3: no class \"Router\"\n");
  EXPECT_EQ(StoredObjects(repository), json::array());

  ProcessResult created = ImportInto(repository, "csv", kInput, /*create_classes=*/true);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.out, "imported 6 objects, created 2 classes\n");
  EXPECT_EQ(Admin({"class", "list", repository}).out, "CLASS\nHost\nPrinter\nRouter\nSwitch\n");
  EXPECT_EQ(StoredObjects(repository), json({{"Host", "h1", 0, 0},
                                             {"Host", "h2", 0, 0},
                                             {"Router", "r1", 0, 0},
                                             {"Router", "r2", 0, 0},
                                             {"Router", "r3", 0, 0},
                                             {"Switch", "s1", 0, 0}}));

  // These steps go on in the same repository, so their names must differ from the six objects
  // already there. The file two.csv is given without --format and read as CSV. With --json both
  // counts are shown even when they are 0, whereas the plain line mentions classes only if some
  // were created.
  RunSteps({
      {{"object", "import", repository, WorkFile("one.jsonl", R"({"class":"Hub","name":"u1"})"),
        "--format", "jsonl", "--create-classes"},
       {},
       0,
       "imported 1 object, created 1 class\n"},
      {{"--json", "object", "import", repository,
        WorkFile("two.csv", "class,name\nGateway,g1\nGateway,g2\nHost,h3\n"), "--create-classes"},
       {},
       0,
       "{\n  \"classes_created\": 1,\n  \"imported\": 3,\n  \"ok\": true\n}\n"},
      {{"--json", "object", "import", repository, WorkFile("none.csv", "")},
       {},
       0,
       "{\n  \"classes_created\": 0,\n  \"imported\": 0,\n  \"ok\": true\n}\n"},
      // A new class has the limits of `class add`.
      {{"object", "import", repository, WorkFile("empty-class.csv", "class,name\n,x\n"),
        "--create-classes"},
       {},
       1,
       "",
       "cawvadmin: line 2: a class name must have 1 to 127 characters\n"},
      {{"object", "import", repository,
        WorkFile("long-class.csv", "class,name\n" + std::string(31, 'c') + ",x\n"),
        "--create-classes"},
       {},
       1,
       "",
       "cawvadmin: line 2: the class name has 31 characters; Calvorn2 takes at most 30\n"},
  });
}

// Standard input is read both when the file is left out and when it is given as "-", on either
// side of the options. CSV is assumed when no format is named.
TEST_F(AdminImportTest, ReadsStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // Both texts describe the same two objects, so one expectation serves all the cases.
  const std::string kCsv = "class,name\nHost,h1\nHost,h2\n";
  const std::string kJson =
      "{\"class\":\"Host\",\"name\":\"h1\"}\n{\"class\":\"Host\",\"name\":\"h2\"}\n";
  const Case cases[] = {
      {{}, kCsv},
      {{"-"}, kCsv},
      {{"--format", "csv", "-"}, kCsv},
      {{"--format", "jsonl"}, kJson},
      {{"-", "--format", "jsonl"}, kJson},
  };
  for (const Case& c : cases) {
    std::string repository = FreshRepository();
    std::vector<std::string> args = {"object", "import", repository};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Describe(args));
    // The second argument of Admin is what the command reads from standard input.
    ExpectImported(Admin(args, c.input), 2);
    EXPECT_EQ(StoredObjects(repository), json({{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}}));
  }
}

TEST_F(AdminImportTest, RefusesWhatCannotBeRead) {
  std::string repository = FreshRepository();
  // The file gone.csv is really written, and the name with ".not" added to it does not exist, so
  // opening fails for the file itself and not for a missing directory.
  std::string missing = WorkFile("gone.csv", "") + ".not";
  // A directory can be opened but not read, hence "cannot read" in the second step against "cannot
  // open" in the first.
  RunSteps({
      {{"object", "import", repository, missing},
       {},
       1,
       "",
       "cawvadmin: cannot open \"" + missing + "\": No such file or directory\n"},
      {{"object", "import", repository, home()},
       {},
       1,
       "",
       "cawvadmin: cannot read \"" + home() + "\": Is a directory\n"},
      {{"object", "import", "nope", WorkFile("fine.csv", "class,name\nHost,h1\n")},
       {},
       1,
       "",
       "",
       "no repository named \"nope\""},
  });
  // An unknown format is a mistake in the command line, so the exit code is 2 and not 1. Only the
  // start of the message is fixed.
  ProcessResult format = Admin({"object", "import", repository, "--format", "xml"}, "");
  EXPECT_EQ(format.exit_code, 2);
  EXPECT_EQ(format.out, "");
  EXPECT_EQ(format.err.rfind("cawvadmin: --format: ", 0), 0u) << format.err;
  // None of the refused commands may have stored something in the repository they named.
  EXPECT_EQ(StoredObjects(repository), json::array());
}

// The progress line is for people at a terminal; a pipe or a log gets the
// result alone, however long the import.
TEST_F(AdminImportTest, ShowsNoProgressOnAPipe) {
  // The input has 20000 records, host-0 to host-19999, to give progress a chance to appear. An
  // empty standard error is the point of the test.
  std::string input = "class,name,severity\n";
  for (int i = 0; i < 20000; ++i) input += "Host,host-" + std::to_string(i) + ",1\n";
  std::string repository = FreshRepository();
  ProcessResult from_file = ImportInto(repository, "csv", input);
  EXPECT_EQ(from_file.exit_code, 0);
  EXPECT_EQ(from_file.out, "imported 20000 objects\n");
  EXPECT_EQ(from_file.err, "");
  // The same names are imported again, so the second run needs a new repository.
  repository = FreshRepository();
  ProcessResult from_pipe = Admin({"object", "import", repository}, input);
  EXPECT_EQ(from_pipe.exit_code, 0);
  EXPECT_EQ(from_pipe.out, "imported 20000 objects\n");
  EXPECT_EQ(from_pipe.err, "");
}

}  // namespace
}  // namespace cawv::test
