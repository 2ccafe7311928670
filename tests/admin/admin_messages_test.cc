// What the command line tells its user: which word it did not understand
// and what it lacks, the help of each command, and --version.
#include <filesystem>

#include "admin_runner.h"
#include "cli_messages.h"

namespace cawv::test {
namespace {

using AdminMessagesTest = AdminTest;

// Matched as one substring of the help, so the spacing and the order of the two options count. The
// newline at the front makes the heading start a line of its own.
const char kGlobalOptions[] =
    "\nGlobal options:\n"
    "  --json                      Write one JSON document instead of text\n"
    "  --home DIR                  Directory of the repositories, instead of CAWVAPI_HOME\n";

// Holds only what differs between the cases; Expect() adds the program name, the hint, the exit
// code and the empty output.
struct Refusal {
  std::vector<std::string> args;
  std::string message;  // without "cawvadmin: " and the hint
};

class AdminMessagesRefusalTest : public AdminTest {
 protected:
  // Compares the whole of stderr, so a second complaint or a missing hint fails the case. Exit
  // code 2 marks a command line that was refused; a command that was understood but failed ends
  // with 1.
  void Expect(const std::vector<Refusal>& cases) const {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(Describe(c.args));
      ExpectResult({c.args, {}, 2, "", "cawvadmin: " + c.message + "\n" + kHint}, Admin(c.args));
    }
    // No case makes a repository first, and the home comes into being with the first one. Its
    // absence at the end shows that a refused line, such as the create with an incomplete --ops,
    // was turned down before anything was written.
    EXPECT_FALSE(std::filesystem::exists(home()));
  }
};

// The suggestion comes from the commands, or the options, of the level
// where the word stands; words are named as typed, leftovers in order.
TEST_F(AdminMessagesRefusalTest, NamesTheWordNotUnderstood) {
  // A suggestion needs a near name: "crate" is one insertion from "create", while "frobnicate" and
  // "-x" get none. An option written as --clas=Host is named without its value. When an extra
  // argument comes first, an unknown option behind it is listed as one more leftover, as in "Host"
  // "--clas", and whatever follows -- is an argument. The escape byte of the last case must come
  // out as \e, or the message itself would clear the user's screen.
  Expect({
      {{"crate", "demo"}, "unknown command \"crate\"; did you mean \"create\"?"},
      {{"objetc", "show", "demo", "Host", "h"},
       "unknown command \"objetc\"; did you mean \"object\"?"},
      {{"user", "lst", "demo"}, "unknown command \"lst\"; did you mean \"list\"?"},
      {{"class", "lsit", "demo"}, "unknown command \"lsit\"; did you mean \"list\"?"},
      {{"status", "ad", "demo", "Up", "1"}, "unknown command \"ad\"; did you mean \"add\"?"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"user", "lsit"}, "unknown command \"lsit\"; did you mean \"list\"?"},
      {{"object", "list", "demo", "--clas", "Host"},
       "unknown option \"--clas\"; did you mean \"--class\"?"},
      {{"object", "export", "demo", "--clas=Host"},
       "unknown option \"--clas\"; did you mean \"--class\"?"},
      {{"object", "import", "demo", "--fromat", "csv"},
       "unknown option \"--fromat\"; did you mean \"--format\"?"},
      {{"--jsno", "user", "list", "demo"}, "unknown option \"--jsno\"; did you mean \"--json\"?"},
      {{"user", "list", "demo", "--hom", "/tmp"},
       "unknown option \"--hom\"; did you mean \"--home\"?"},
      {{"-json", "user", "list", "demo"}, "unknown option \"-json\"; did you mean \"--json\"?"},
      {{"user", "list", "-x", "demo"}, "unknown option \"-x\""},
      // --class belongs to other commands: neither taken nor suggested here.
      {{"user", "list", "demo", "--class", "Host"}, "unknown option \"--class\""},
      {{"user", "add", "demo", "alice", "--password", "secret"}, "unknown option \"--password\""},
      {{"user", "list", "demo", "extra"}, "unexpected argument \"extra\""},
      {{"user", "list", "demo", "extra", "more"}, "unexpected arguments \"extra\" \"more\""},
      {{"status", "add", "demo", "Up", "1", "2", "3"}, "unexpected arguments \"2\" \"3\""},
      {{"object", "list", "demo", "Host", "--clas"}, "unexpected arguments \"Host\" \"--clas\""},
      {{"user", "list", "demo", "--", "more"}, "unexpected argument \"more\""},
      {{"user", "list", "demo", "a\x1b[2Jb"}, "unexpected argument \"a\\e[2Jb\""},
  });
}

TEST_F(AdminMessagesRefusalTest, NamesTheMissingValue) {
  // The word in parentheses tells what kind of value is wanted. An option at the end of the line
  // and one with nothing after its equals sign, --severity=, are both treated as lacking a value.
  Expect({
      {{"object", "list", "demo", "--class"}, "option --class needs a value (CLASS)"},
      {{"--home"}, "option --home needs a value (DIR)"},
      {{"user", "list", "demo", "--home"}, "option --home needs a value (DIR)"},
      {{"object", "add", "demo", "Host", "h", "--severity="},
       "option --severity needs a value (N)"},
      {{"create", "demo", "--ops"}, "option --ops needs a value (N)"},
      {{"object", "import", "demo", "--format"},
       "option --format needs a value (FORMAT:{csv,jsonl})"},
      // A word not understood comes first, as it was typed first.
      {{"user", "list", "demo", "extra", "--home"}, "unexpected argument \"extra\""},
  });
}

// The missing positionals in their order, and the usage line that has them.
TEST_F(AdminMessagesRefusalTest, NamesTheMissingArguments) {
  // Three cases lack different arguments of the same command, so they share the usage line that
  // ends the message.
  const std::string kStatusAdd = ": cawvadmin status add [OPTIONS] REPO TEXT NUMBER";
  // Two missing names are joined by "and", three by a comma and "and". Options do not fill a
  // position: after --json all three are still missing. FILE stands in brackets in the usage and
  // is not asked for. An empty command line is an error too and does not print the help.
  Expect({
      {{"status", "add", "demo", "Running"}, "missing NUMBER" + kStatusAdd},
      {{"status", "add", "demo"}, "missing TEXT and NUMBER" + kStatusAdd},
      {{"status", "add", "--json"}, "missing REPO, TEXT and NUMBER" + kStatusAdd},
      {{"object", "show", "demo", "Host"},
       "missing NAME: cawvadmin object show [OPTIONS] REPO CLASS NAME"},
      {{"object", "import"}, "missing REPO: cawvadmin object import [OPTIONS] REPO [FILE]"},
      {{"user"}, "missing SUBCOMMAND: cawvadmin user [OPTIONS] SUBCOMMAND"},
      {{}, "missing SUBCOMMAND: cawvadmin [OPTIONS] SUBCOMMAND"},
      {{"--json"}, "missing SUBCOMMAND: cawvadmin [OPTIONS] SUBCOMMAND"},
  });
}

// A validator's verdict is more precise than any guess about the rest.
TEST_F(AdminMessagesRefusalTest, KeepsTheValidatorsVerdict) {
  // An empty word after --home counts as a value and reaches the validator, unlike the bare --home
  // of the test for missing values. In the second case --bogus is unknown as well, yet only the
  // bad severity is reported.
  Expect({
      {{"--home", "", "user", "list", "demo"}, "--home: must not be empty"},
      {{"object", "add", "demo", "Host", "h", "--severity", "abc", "--bogus"},
       "--severity: must be a whole number from -2147483648 to 2147483647, not \"abc\""},
  });
}

TEST_F(AdminMessagesTest, ShowsGlobalOptionsAndUsageInEveryHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {
      {{"create", "--help"}, "Usage: cawvadmin create [OPTIONS] REPO\n"},
      {{"user", "--help"}, "Usage: cawvadmin user [OPTIONS] SUBCOMMAND\n"},
      {{"user", "add", "--help"}, "Usage: cawvadmin user add [OPTIONS] REPO USER\n"},
      {{"status", "add", "-h"}, "Usage: cawvadmin status add [OPTIONS] REPO TEXT NUMBER\n"},
      {{"--json", "object", "show", "--help"},
       "Usage: cawvadmin object show [OPTIONS] REPO CLASS NAME\n"},
      {{"object", "import", "--help"}, "Usage: cawvadmin object import [OPTIONS] REPO [FILE]\n"},
  };
  // None of these lines gives the positionals its command needs, so exit code 0 also shows that
  // asking for help comes before the check for missing arguments. The severity table is kept for
  // the top-level help.
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    ProcessResult result = Admin(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(c.usage), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(kGlobalOptions), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Severity codes"), std::string::npos) << result.out;
  }
}

TEST_F(AdminMessagesTest, TopLevelHelpTellsSeveritiesAndHome) {
  ProcessResult result = Admin({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Compared with the very end of the output, so nothing may follow it, not even a blank line.
  const char kFooter[] =
      "\n\nSeverity codes:\n"
      "  0  Normal Green\n"
      "  1  No color change\n"
      "  2  Warning Yellow\n"
      "  3  Minor Yellow\n"
      "  4  Major Yellow\n"
      "  5  Critical Red\n"
      "  6  Down Black\n"
      "\n"
      "Repositories are kept in the directory of --home, else $CAWVAPI_HOME, else\n"
      "$XDG_DATA_HOME/cawvapi, else $HOME/.local/share/cawvapi.\n";
  // Must stop the test here: with a shorter output the unsigned subtraction below would wrap round
  // and substr() would throw. The 1 taken off is the terminating null that sizeof counts.
  ASSERT_GE(result.out.size(), sizeof kFooter - 1);
  EXPECT_EQ(result.out.substr(result.out.size() - (sizeof kFooter - 1)), kFooter);
  EXPECT_NE(result.out.find("\n  --home DIR "), std::string::npos) << result.out;
  // They are its own options here.
  EXPECT_EQ(result.out.find("Global options"), std::string::npos) << result.out;
}

TEST_F(AdminMessagesTest, PrintsTheVersion) {
  // The first element spells out its type because the type of the list is deduced from it; the
  // bare braces of the second carry none. That second line lacks its REPO, and --version must
  // still win.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"user", "list", "--version"}}) {
    SCOPED_TRACE(Describe(args));
    ExpectResult({args, {}, 0, std::string("cawvadmin ") + CAWVADMIN_VERSION + "\n"}, Admin(args));
  }
}

// The distance must not depend on the order of the two words, so the loop asks for it both ways.
TEST(EditDistanceTest, CountsSwapsOfNeighboursAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // "kitten" becomes "sitting" by two replacements and one insertion. "ca" to "abc" would take 2
  // if the swapped "ac" could still get a "b" put between its letters; since a swapped pair is
  // left alone, the answer is 3.
  const Case cases[] = {
      {"", "", 0},
      {"list", "list", 0},
      {"", "add", 3},
      {"lst", "list", 1},
      {"lsit", "list", 1},
      {"crate", "create", 1},
      {"kitten", "sitting", 3},
      // Optimal string alignment: a swapped pair is not edited again.
      {"ca", "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(admin::EditDistance(c.a, c.b), c.distance);
    EXPECT_EQ(admin::EditDistance(c.b, c.a), c.distance);
  }
}

TEST(EditDistanceTest, SuggestsOnlyCloseNames) {
  const std::vector<std::string> kNames = {"add", "and", "list", "remove", "memory-mib"};
  struct Case {
    const char* word;
    const char* nearest;
  };
  // "ad" is one edit from both "add" and "and", so the order of kNames decides. Two edits are
  // still near enough, as in "ls" to "list" or "memroy-mb" to "memory-mib" (a swap and an
  // insertion). "removing" is three from "remove" and gets an empty answer, and so does the empty
  // word, three from "add".
  const Case cases[] = {
      {"ad", "add"},  // the first of equals
      {"ls", "list"}, {"remvoe", "remove"}, {"memroy-mb", "memory-mib"},
      {"xyz", ""},    {"removing", ""},     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(admin::NearestName(c.word, kNames), c.nearest);
  }
}

}  // namespace
}  // namespace cawv::test
