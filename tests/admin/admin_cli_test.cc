// The command line itself: what is refused before any repository is touched,
// how numbers are read, and where the global options may stand.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using AdminCliTest = AdminTest;

// Runs cawvadmin with one argument list after another and compares exit code, standard output and
// standard error. The two refusal tests never create a repository, so they can end by checking
// that home() does not exist; the number, placement and failed-write tests create "demo" first,
// because their commands must get past parsing. NumberError builds the complete refusal of a
// number, hint included, with the rejected text quoted as typed: "--ops", "1 to 4294967295" and
// "0" give a line ending in: not "0".
std::string NumberError(const std::string& option, const std::string& range,
                        const std::string& text) {
  return "cawvadmin: " + option + ": must be a whole number from " + range + ", not \"" + text +
         "\"\n" + kHint;
}

// Exit code 2, and CLI11's own message for what CLI11 finds wrong.
TEST_F(AdminCliTest, RefusesMalformedCommandLines) {
  // The empty row is the bare program name, and "user" alone lacks its second word. "--severity="
  // and the "" after --home are values that are present but empty, and they are refused just like
  // a missing one.
  const std::vector<std::vector<std::string>> kCommands = {
      {},
      {"frobnicate"},
      {"user"},
      {"user", "rename", "demo", "alice"},
      {"user", "add", "demo"},
      {"user", "add", "demo", "alice", "secret"},  // a password never comes as an argument
      {"user", "add", "demo", "alice", "--password", "secret"},
      {"user", "list"},
      {"user", "list", "demo", "extra"},
      {"object", "show", "demo", "Host"},
      {"object", "list", "demo", "--class"},
      {"object", "add", "demo", "Host", "h", "--severity="},
      {"create"},
      {"create", "demo", "--ops"},
      {"--home", "", "user", "list", "demo"},
      {"--bogus", "user", "list", "demo"},
  };
  for (const auto& args : kCommands) {
    SCOPED_TRACE(Describe(args));
    ProcessResult result = Admin(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Searching backwards from position 0 can match only at position 0, so this tests how the
    // message starts. The middle is not compared, since its wording belongs to CLI11.
    EXPECT_EQ(result.err.rfind("cawvadmin: ", 0), 0u) << result.err;
    // sizeof counts the NUL that ends the array, hence the 1 taken off. The ASSERT has to come
    // first: with shorter output the subtraction in the next line would wrap round to a huge
    // offset and substr would throw.
    ASSERT_GE(result.err.size(), sizeof kHint - 1);
    EXPECT_EQ(result.err.substr(result.err.size() - (sizeof kHint - 1)), kHint);
  }
  // Checked once after the loop, so a single run that made the directory is enough to fail it. A
  // repository created earlier in this test would break the check.
  EXPECT_FALSE(std::filesystem::exists(home()));
}

TEST_F(AdminCliTest, RefusesNumbersOutOfRange) {
  const std::string kInt32 = "-2147483648 to 2147483647";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The limits are tried one step outside: 2147483648 and -2147483649 for a signed 32-bit value, 0
  // and 4294967296 for --ops. 4294967299 is 2^32 + 3, which would pass as 3 if it were cut to 32
  // bits before the range check, and the row of nines does not fit 64 bits either. Blanks around
  // the digits and a plus sign are refused too, not skipped.
  const Case cases[] = {
      {{"object", "add", "demo", "Host", "h", "--severity", "abc"},
       NumberError("--severity", kInt32, "abc")},
      {{"object", "add", "demo", "Host", "h", "--severity", "2147483648"},
       NumberError("--severity", kInt32, "2147483648")},
      {{"object", "add", "demo", "Host", "h", "--severity", "-2147483649"},
       NumberError("--severity", kInt32, "-2147483649")},
      {{"object", "add", "demo", "Host", "h", "--severity", "0x10"},
       NumberError("--severity", kInt32, "0x10")},
      {{"object", "add", "demo", "Host", "h", "--severity", "1.5"},
       NumberError("--severity", kInt32, "1.5")},
      {{"object", "add", "demo", "Host", "h", "--severity", " 5"},
       NumberError("--severity", kInt32, " 5")},
      {{"object", "add", "demo", "Host", "h", "--severity", "5 "},
       NumberError("--severity", kInt32, "5 ")},
      {{"object", "add", "demo", "Host", "h", "--severity", "+5"},
       NumberError("--severity", kInt32, "+5")},
      {{"object", "add", "demo", "Host", "h", "--status-no", "99999999999999999999"},
       NumberError("--status-no", kInt32, "99999999999999999999")},
      {{"status", "add", "demo", "Running", "three"}, NumberError("NUMBER", kInt32, "three")},
      {{"status", "add", "demo", "Running", "4294967299"},
       NumberError("NUMBER", kInt32, "4294967299")},
      {{"create", "demo", "--ops", "0"}, NumberError("--ops", "1 to 4294967295", "0")},
      {{"create", "demo", "--ops", "-1"}, NumberError("--ops", "1 to 4294967295", "-1")},
      {{"create", "demo", "--ops", "4294967296"},
       NumberError("--ops", "1 to 4294967295", "4294967296")},
      {{"create", "demo", "--memory-mib", "0"}, NumberError("--memory-mib", "1 to 4194303", "0")},
      {{"create", "demo", "--memory-mib", "4194304"},
       NumberError("--memory-mib", "1 to 4194303", "4194304")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    // The braces hold the expected run: its arguments, no input, exit code 2, nothing on standard
    // output, and the message with its hint.
    ExpectResult({c.args, {}, 2, "", c.err}, Admin(c.args));
  }
  EXPECT_FALSE(std::filesystem::exists(home()));
}

// Decimal only: a leading zero does not make a number octal.
TEST_F(AdminCliTest, ReadsNumbersInDecimal) {
  CreateRepository("demo");
  // The objects below all go into this class, so without it every case would fail for the wrong
  // reason.
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  struct Case {
    std::string text;
    int value;
  };
  // "010" would be 8 if read as octal and has to give 10. The long row of zeros before 42 shows
  // that the value is what counts, not the number of digits. Both ends of the 32-bit range are
  // accepted.
  const Case cases[] = {
      {"0", 0},
      {"010", 10},
      {"-0", 0},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648},
      {"0000000000000000000042", 42},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh name for each case, h0, h1 and so on, because a second object of the same class and
    // name would be refused.
    std::string name = "h" + std::to_string(index++);
    // "-7" stands here as a separate argument after its option, so it must be taken as the value
    // and not as another option.
    ProcessResult added =
        Admin({"object", "add", "demo", "Host", name, "--severity", c.text, "--status-no", c.text});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    nlohmann::json shown =
        nlohmann::json::parse(Admin({"--json", "object", "show", "demo", "Host", name}).out);
    EXPECT_EQ(shown["severity"], c.value);
    EXPECT_EQ(shown["status_no"], c.value);
    // The text is built from the digits as typed, so it differs even where the number does not:
    // "Text 0" and "Text -0" both stand for 0, and the second must still be accepted.
    std::string text = "Text " + c.text;
    ASSERT_EQ(Admin({"status", "add", "demo", text, c.text}).exit_code, 0);
    nlohmann::json texts = nlohmann::json::parse(Admin({"--json", "status", "list", "demo"}).out);
    bool found = false;
    // The list grows with each case, so the entry is searched for and not expected at a position.
    // Text and number must match in the same entry.
    for (const auto& entry : texts) found |= entry["text"] == text && entry["number"] == c.value;
    EXPECT_TRUE(found) << texts.dump();
  }
}

// --json before the command, after it, or between its words: the same document.
TEST_F(AdminCliTest, TakesGlobalOptionsAnywhere) {
  CreateRepository("demo");
  ASSERT_EQ(Admin({"user", "add", "demo", "alice", "--password-stdin"}, "Pw-1\n").exit_code, 0);
  // The explicit --home names the fixture's own directory, so these rows must find the same single
  // user as the others.
  const std::vector<std::vector<std::string>> kPlacements = {
      {"--json", "user", "list", "demo"},
      {"user", "--json", "list", "demo"},
      {"user", "list", "--json", "demo"},
      {"user", "list", "demo", "--json"},
      {"--home", home(), "user", "list", "demo", "--json"},
      {"user", "list", "--home", home(), "--json", "demo"},
  };
  for (const auto& args : kPlacements) {
    SCOPED_TRACE(Describe(args));
    ExpectResult({args, {}, 0, "[\n  \"alice\"\n]\n"}, Admin(args));
  }
}

TEST_F(AdminCliTest, HelpGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // Only a piece of the help is looked for, so other changes to its text do not break the test.
  // The last row looks for an option's entry and not for the usage line.
  const Case cases[] = {
      {{"--help"}, "Usage: cawvadmin [OPTIONS] SUBCOMMAND"},
      {{"-h"}, "Usage: cawvadmin [OPTIONS] SUBCOMMAND"},
      {{"user", "--help"}, "Usage: cawvadmin user [OPTIONS] SUBCOMMAND"},
      {{"object", "add", "--help"}, "Usage: cawvadmin object add [OPTIONS] REPO CLASS NAME"},
      {{"create", "--help"}, "--memory-mib M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    ProcessResult result = Admin(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(c.usage), std::string::npos) << result.out;
  }
}

// A full disk must not pass for success.
TEST_F(AdminCliTest, ReportsAFailedWrite) {
  // Linux provides this device, and each write to it fails as if the disk had no room. Systems
  // without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CreateRepository("demo");
  ProcessOptions options;
  options.program = "/bin/sh";
  // After the script, sh takes the next argument as $0 and the rest as "$@", so $0 is the program
  // and "$@" is user list demo. exec replaces the shell, which makes the exit code the program's
  // own.
  options.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", CAWVADMIN_PATH, "user", "list", "demo"};
  // This run does not go through Admin(), so the fixture's environment has to be handed over here.
  options.env = Environment();
  ExpectResult({{}, {}, 1, "", "cawvadmin: cannot write to standard output\n"},
               RunProcess(options));
}

}  // namespace
}  // namespace cawv::test
