// The password prompt on the terminal, the way people add users.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "admin_runner.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

using AdminTerminalTest = AdminTest;

// The prompts appear in the transcript, while standard output and standard error are captured
// apart from it, so a prompt that strayed into either would fail the comparison.
TEST_F(AdminTerminalTest, AsksTwiceWithoutEcho) {
  struct Case {
    const char* name;
    const char* command;  // "add", or "passwd" of an existing alice
    bool json;
    std::vector<Exchange> exchanges;
    std::string transcript;
    int exit_code;
    std::string out;
    std::string err;
  };
  // A terminal turns a newline into "\r\n". Were the password echoed, it would stand between the
  // prompt and that line end.
  const std::string kAsked = "Password for alice: \r\nAgain: \r\n";
  // Each exchange gives the prompt to wait for and then the line to type.
  const std::vector<Exchange> kSame = {{"Password for alice: ", "terminal-secret-1"},
                                       {"Again: ", "terminal-secret-1"}};
  // The 127 and 128 character passwords agree up to the end of the shorter one, so a comparison of
  // only that length, or a buffer that dropped the last character, would wrongly accept them.
  const Case cases[] = {
      {"add", "add", false, kSame, kAsked, 0, "added user alice\n", ""},
      {"add, json", "add", true, kSame, kAsked, 0, "{\n  \"ok\": true,\n  \"user\": \"alice\"\n}\n",
       ""},
      {"passwd", "passwd", false, kSame, kAsked, 0, "changed the password of user alice\n", ""},
      {"different",
       "add",
       false,
       {{"Password for alice: ", "terminal-secret-1"}, {"Again: ", "terminal-secret-2"}},
       kAsked,
       1,
       "",
       "cawvadmin: passwords do not match\n"},
      {"longer the second time",
       "add",
       false,
       {{"Password for alice: ", std::string(127, 'x')}, {"Again: ", std::string(128, 'x')}},
       kAsked,
       1,
       "",
       "cawvadmin: passwords do not match\n"},
      // Refused at once, without asking again.
      {"empty",
       "add",
       false,
       {{"Password for alice: ", ""}},
       "Password for alice: \r\n",
       1,
       "",
       "cawvadmin: password must not be empty\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a repository of its own, demo0, demo1 and so on, so an alice added by one case
    // cannot change the result of the next.
    std::string repository = "demo" + std::to_string(index++);
    CreateRepository(repository);
    // The conversion to std::string makes this compare the text; two const char* would compare
    // addresses.
    bool had_alice = std::string(c.command) == "passwd";
    if (had_alice) {
      ASSERT_EQ(Admin({"user", "add", repository, "alice", "--password-stdin"}, "old\n").exit_code,
                0);
    }
    std::vector<std::string> args = {"user", c.command, repository, "alice"};
    // The option goes before the "user" command, not after it.
    if (c.json) args.insert(args.begin(), "--json");

    TerminalResult result = RunOnTerminal(CAWVADMIN_PATH, args, Environment(), c.exchanges);
    ASSERT_FALSE(result.timed_out) << result.transcript;
    EXPECT_EQ(result.transcript, c.transcript);
    // The echo is off while a password is typed and must be on again once the program has ended,
    // also after a refusal.
    EXPECT_TRUE(result.echo_after);
    EXPECT_EQ(result.process.exit_code, c.exit_code);
    EXPECT_EQ(result.process.out, c.out);
    EXPECT_EQ(result.process.err, c.err);
    // A refused "add" must leave no user behind, so alice is listed only if she was there before
    // or the command succeeded.
    bool has_alice = had_alice || c.exit_code == 0;
    EXPECT_EQ(Admin({"user", "list", repository}).out, has_alice ? "USER\nalice\n" : "(none)\n");
  }
}

// A user who gives up at the prompt must not be left with a terminal that
// no longer shows what is typed.
TEST_F(AdminTerminalTest, GivesTheEchoBackWhenInterrupted) {
  // One repository serves all six runs, since none of them may add a user; the list at the end
  // checks that for all of them together.
  CreateRepository("demo");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The signal comes at the first prompt, or at the second, when one password has already been
    // read.
    for (const std::vector<Exchange>& exchanges :
         {std::vector<Exchange>{{"Password for alice: ", "", sig}},
          std::vector<Exchange>{{"Password for alice: ", "Half-Done-Pw"}, {"Again: ", "", sig}}}) {
      SCOPED_TRACE(exchanges.size());
      TerminalResult result =
          RunOnTerminal(CAWVADMIN_PATH, {"user", "add", "demo", "alice"}, Environment(), exchanges);
      ASSERT_FALSE(result.timed_out) << result.transcript;
      // The program must die of the signal itself, so that its parent can see it was interrupted.
      // Catching the signal, restoring the echo and then exiting with a code would fail here.
      EXPECT_EQ(result.process.term_signal, sig);
      EXPECT_TRUE(result.echo_after);
      EXPECT_EQ(result.transcript.find("Half-Done-Pw"), std::string::npos) << result.transcript;
      EXPECT_EQ(result.process.out, "");
    }
  }
  EXPECT_EQ(Admin({"user", "list", "demo"}).out, "(none)\n");
}

// One very long name keeps a table readable on a terminal of 60 columns;
// through a pipe and in JSON it stays whole.
TEST_F(AdminTerminalTest, CutsLongNamesOnlyOnATerminal) {
  CreateRepository("demo");
  const std::string kLong(200, 'n');
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  ASSERT_EQ(Admin({"object", "add", "demo", "Host", kLong}).exit_code, 0);
  // Added last but listed first below, so the rows do not follow the order of insertion.
  ASSERT_EQ(Admin({"object", "add", "demo", "Host", "h1"}).exit_code, 0);

  TerminalStreams streams;
  streams.output_on_terminal = true;
  // Rows first, then columns.
  streams.window = std::make_pair(24, 60);
  TerminalResult result =
      RunOnTerminal(CAWVADMIN_PATH, {"object", "list", "demo"}, Environment(), {}, streams);
  ASSERT_FALSE(result.timed_out) << result.transcript;
  EXPECT_EQ(result.process.exit_code, 0);
  // The name column gets what the others leave: 60 - (5 + 16 + 6 + 7) - 4 * 2 = 18 columns, so 17
  // letters and the ellipsis. With its output on the terminal, the program's table is in the
  // transcript.
  EXPECT_EQ(result.transcript,
            "CLASS  NAME                SEVERITY          STATUS  UPDATED\r\n"
            "Host   h1                  0 (Normal Green)  0       never\r\n"
            "Host   nnnnnnnnnnnnnnnnn…  0 (Normal Green)  0       never\r\n");

  // Here the output is not a terminal, so there is no width to fit.
  ProcessResult piped = Admin({"object", "list", "demo"});
  EXPECT_NE(piped.out.find("Host   " + kLong + "  0 (Normal Green)"), std::string::npos)
      << piped.out;
  EXPECT_NE(Admin({"--json", "object", "list", "demo"}).out.find("\"" + kLong + "\""),
            std::string::npos);
}

// On a narrow terminal, `changes` cuts the "before -> after" texts and keeps
// every time whole.
TEST_F(AdminTerminalTest, KeepsTheTimesOfChangesWhole) {
  CreateRepository("demo");
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  ASSERT_EQ(Admin({"object", "add", "demo", "Host", "web1"}).exit_code, 0);
  ASSERT_EQ(Admin({"status", "add", "demo", "Running", "3"}).exit_code, 0);
  ASSERT_EQ(Admin({"object", "set", "demo", "Host", "web1", "--severity", "5", "--status-text",
                   "Running"})
                .exit_code,
            0);
  // The BY column is expected to hold the account name of the effective user. getpwuid returns
  // storage that later calls may overwrite, so the name is copied below.
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  const std::string user = account->pw_name;
  // Room for every column whole but 17 columns of the two texts.
  const int columns = static_cast<int>(56 + user.size());

  // The time takes 20 columns, the class 5 and the object's name 4; with the user and a gap of 2
  // after each, that is 37 plus the user's name. The two texts and the gap between them get the
  // other 17 + 2 = 19, which makes 56.
  TerminalStreams streams;
  streams.output_on_terminal = true;
  streams.window = std::make_pair(24, columns);
  TerminalResult result =
      RunOnTerminal(CAWVADMIN_PATH, {"changes", "demo"}, Environment(), {}, streams);
  ASSERT_FALSE(result.timed_out) << result.transcript;
  EXPECT_EQ(result.process.exit_code, 0);
  std::istringstream lines(result.transcript);
  std::string header;
  std::string row;
  ASSERT_TRUE(std::getline(lines, header));
  // Only the first row is read, so the change made by `object set` has to be there.
  ASSERT_TRUE(std::getline(lines, row));
  // rfind with position 0 tests for a prefix. The header's AT column is 20 wide, the length of a
  // whole time, plus the gap.
  EXPECT_EQ(header.rfind("AT                    BY  ", 0), 0U) << header;
  EXPECT_TRUE(std::regex_search(
      row, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z  " + user +
                      "  Host   web1  0 \\(Norm")))
      << row;
  for (const std::string& line : {header, row}) {
    std::size_t width = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
    // skipped, so the three bytes of an ellipsis count as one. The '\r' that getline leaves at the
    // end takes no column.
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xc0) != 0x80 && c != '\r';
    EXPECT_LE(width, static_cast<std::size_t>(columns)) << line;
  }
  // The ellipsis right before the gap shows that the severity text was cut, while the status text
  // still shows both of its numbers.
  EXPECT_NE(row.find("\u2026  0 -> 3"), std::string::npos) << row;
}

// What a program shows only when its output is a terminal, at the size the
// test asks for.
TEST(TerminalSessionTest, PutsStandardOutputOnTheTerminal) {
  struct Case {
    const char* name;
    TerminalStreams streams;
    int exit_code;
    std::string transcript;
  };
  auto on_terminal = [](std::optional<std::pair<int, int>> window) {
    TerminalStreams streams;
    streams.output_on_terminal = true;
    streams.window = window;
    return streams;
  };
  // Through a pipe `test -t 1` fails, so the shell exits with 1 and stty never runs. On a terminal
  // stty prints rows and then columns, and a window left unset reads as 0 0.
  const Case cases[] = {
      {"pipe", {}, 1, ""},
      {"terminal", on_terminal(std::make_pair(24, 100)), 0, "24 100\r\n"},
      {"terminal of no size", on_terminal(std::nullopt), 0, "0 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalResult result =
        RunOnTerminal("/bin/sh", {"-c", "test -t 1 && stty size"}, {}, {}, c.streams);
    ASSERT_FALSE(result.timed_out) << result.transcript;
    EXPECT_EQ(result.process.exit_code, c.exit_code);
    EXPECT_EQ(result.transcript, c.transcript);
    // Empty in every case: the pipe case prints nothing, and on a terminal the output goes to the
    // transcript instead.
    EXPECT_EQ(result.process.out, "");
  }
}

}  // namespace
}  // namespace cawv::test
