// cawvsend's command line, its input and its password sources: whatever is
// refused is refused before the library is called (no journal is written),
// with exit code 1 and nothing applied.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sender_runner.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

// Runs cawvsend against tables of cases and compares its standard output, standard error and exit
// code literally, so a changed word in a message fails here. The first two tests give each case a
// new SenderHome without a repository, since every case must be refused before one is needed. The
// password tests share one fixture with a real local repository, because a password is proved by
// an update that gets applied. Where exit code 1 is expected, the missing journal shows that the
// refusal came before the library was called.
const char kPlainHeader[] = "class,name,severity,status_text\n";

TEST(SenderCommandLineTest, RefusedCommandLinesCallNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Ends the messages about the arguments themselves. From the case of the repository name on, the
  // messages stand without this hint, so it is added case by case and not in the loop.
  const std::string more = "\nRun with --help for more information.\n";
  // The two length cases are one over the limit: 31 characters against 30 and 128 against 127.
  // Descriptor 0 is refused because no input file is named here; the password tests below name
  // one, and there the same option is accepted.
  const Case cases[] = {
      {"no arguments", {}, "cawvsend: REPO is required" + more},
      {"no user", {"plant"}, "cawvsend: USER is required" + more},
      {"an unknown option",
       {"plant", "alice", "--colour"},
       "cawvsend: The following argument was not expected: --colour" + more},
      {"two password sources",
       {"plant", "alice", "--password-file", "pw", "--password-fd", "3"},
       "cawvsend: --password-file excludes --password-fd" + more},
      {"an unknown format",
       {"plant", "alice", "--format", "xml"},
       "cawvsend: --format: xml not in {csv,jsonl}" + more},
      {"a negative retry count",
       {"plant", "alice", "--retry-busy", "-1"},
       "cawvsend: Could not convert: --retry-busy = -1" + more},
      {"--json and --quiet",
       {"plant", "alice", "--json", "--quiet"},
       "cawvsend: --json excludes --quiet" + more},
      {"a repository name too long",
       {std::string(31, 'r'), "alice"},
       "cawvsend: REPO is longer than the 30 characters it takes\n"},
      {"a user ID too long",
       {"plant", std::string(128, 'u')},
       "cawvsend: USER is longer than the 127 characters it takes\n"},
      {"the password on the updates' descriptor",
       {"plant", "alice", "--password-fd", "0"},
       "cawvsend: --password-fd 0 is standard input, which the updates are read from\n"},
      {"no password for updates on standard input",
       {"plant", "alice"},
       "cawvsend: no password: give --password-file or --password-fd, set CAWV_PASSWORD, or run "
       "it on a terminal with the updates in a file\n"},
      {"no such file", {"plant", "alice", "nowhere.csv"}, "cawvsend: cannot open nowhere.csv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a journal found below can only come from this case.
    SenderHome home;
    // A password, but for the case of none.
    std::map<std::string, std::string> env;
    // Whether a password is set is read off the expected message. A new case whose message
    // contains "no password" therefore runs without one, whatever it is meant to test.
    if (c.err.find("no password") == std::string::npos) env["CAWV_PASSWORD"] = "pw";
    // Standard input holds the header and no update, for the cases that name no file.
    ProcessResult run = RunSender(home, c.args, env, std::string(kPlainHeader));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
    // Output and exit code cannot tell a refusal before the library from one after it; the journal
    // can.
    EXPECT_FALSE(std::filesystem::exists(home.journal())) << "the library was called";
  }
}

// Several cases put a good update before the bad line. The library must not be called even for
// that one, so the input has to be checked to its end before anything is sent.
TEST(SenderCommandLineTest, InputNotOfItsFormatIsRefusedWhole) {
  struct Case {
    const char* name;
    // No --format is given, so the ending of this name, .csv or .jsonl, chooses the parser.
    const char* file;
    std::string text;
    std::string reason;  // after "cawvsend: <file>: "
  };
  const std::string h = kPlainHeader;
  const std::string ok = "{\"class\":\"Host\",\"name\":\"host1\",\"severity\":5}\n";
  const Case cases[] = {
      {"empty", "u.csv", "", "line 1: no header: the first line must name the columns"},
      {"a column missing", "u.csv", "class,name\nHost,host1\n",
       "line 1: missing column \"severity\""},
      {"an unknown column", "u.csv", "class,name,severity,status_no\n",
       "line 1: unknown column \"status_no\""},
      {"a repeated column", "u.csv", "class,name,severity,class\n",
       "line 1: repeated column \"class\""},
      {"too few fields", "u.csv", h + "Host,host1,5,\nHost,host1\n",
       "line 3: 2 fields where the header has 4"},
      {"a quote in a plain field", "u.csv", h + "Host,ho\"st,5,\n",
       "line 2: malformed CSV: a quote in an unquoted field"},
      {"text after a quote", "u.csv", h + "Host,\"host1\"x,5,\n",
       "line 2: malformed CSV: text after a closing quote"},
      {"a quote left open", "u.csv", h + "Host,host1,5,\nHost,\"host1,5,\n",
       "line 3: malformed CSV: a quoted field is not closed"},
      {"a lone carriage return", "u.csv", h + "Host,host1,5,\rHost,host2,5,\n",
       "line 2: malformed CSV: a carriage return without a line feed"},
      {"a line end inside quotes counts", "u.csv", h + "Host,\"a\nb\",5,\nHost,host1,x,\n",
       "line 4: severity must be a whole number from 0 to 2147483647, not \"x\""},
      {"a negative severity", "u.csv", h + "Host,host1,-1,\n",
       "line 2: severity must be a whole number from 0 to 2147483647, not \"-1\""},
      {"a severity beyond 32 bits", "u.csv", h + "Host,host1,2147483648,\n",
       "line 2: severity must be a whole number from 0 to 2147483647, not \"2147483648\""},
      {"no severity", "u.csv", h + "Host,host1,,\n",
       "line 2: severity must be a whole number from 0 to 2147483647, not \"\""},
      {"malformed JSON", "u.jsonl", ok + "{\"class\":\n",
       "line 2: malformed JSON at byte 10 of the line"},
      {"not an object", "u.jsonl", "\n[1]\n", "line 2: not a JSON object"},
      {"a key missing", "u.jsonl", "{\"class\":\"Host\",\"severity\":5}\n",
       "line 1: missing key \"name\""},
      {"an unknown key", "u.jsonl", "{\"class\":\"Host\",\"name\":\"h\",\"severity\":5,\"x\":1}\n",
       "line 1: unknown key \"x\""},
      {"a repeated key", "u.jsonl",
       "{\"class\":\"Host\",\"name\":\"h\",\"name\":\"i\",\"severity\":5}\n",
       "line 1: repeated key \"name\""},
      {"a name that is no text", "u.jsonl", "{\"class\":\"Host\",\"name\":7,\"severity\":5}\n",
       "line 1: name must be a string, not a number"},
      {"a severity in quotes", "u.jsonl",
       "{\"class\":\"Host\",\"name\":\"h\",\"severity\":\"5\"}\n",
       "line 1: severity must be a whole number from 0 to 2147483647, not a string"},
      {"a fractional severity", "u.jsonl", "{\"class\":\"Host\",\"name\":\"h\",\"severity\":1.5}\n",
       "line 1: severity must be a whole number from 0 to 2147483647, not 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderHome home;
    std::string path = home.File(c.file, c.text);
    // A password is supplied so that only the input can be the reason for the refusal.
    ProcessResult run = RunSender(home, {"plant", "alice", path}, {{"CAWV_PASSWORD", "pw"}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "cawvsend: " + path + ": " + c.reason + "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(home.journal())) << "the library was called";
  }
}

// A local repository whose one user has the password "Se cret!X".
class SenderPasswordTest : public testing::Test {
 protected:
  // The order matters: the repository comes first, and the class before the object that belongs to
  // it. The tests then need just one valid update, to host1, to see whether the sign-on worked.
  void SetUp() override {
    Admin({"create", "plant", "--ops", "1", "--memory-mib", "1"});
    Admin({"user", "add", "plant", "alice", "--password-stdin"}, "Se cret!X\n");
    Admin({"class", "add", "plant", "Host"});
    Admin({"object", "add", "plant", "Host", "host1"});
    updates_ = home_.File("updates.csv", std::string(kPlainHeader) + "Host,host1,5,\n");
  }

  // Returns void because ASSERT_EQ needs that. A failure leaves this function only: the test is
  // marked failed, but the caller goes on with its next step.
  void Admin(const std::vector<std::string>& args, std::optional<std::string> input = {}) {
    ProcessOptions request;
    request.program = CAWVADMIN_PATH;
    request.args = args;
    // The admin tool has to work in the directory that cawvsend is pointed to, or the two would
    // not see the same repository.
    request.env["CAWVAPI_HOME"] = home_.repositories();
    request.stdin_data = std::move(input);
    ProcessResult result = RunProcess(request);
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  // One home for the whole test, so the cases of a table share the repository, pw.txt and the
  // journal; the loop clears the last two itself.
  SenderHome home_;
  std::string updates_;
};

// The exit code tells how far a run came: 0 for an applied update, 1 for a password source that
// was refused before the library was called, 3 for a password that the repository turned down.
TEST_F(SenderPasswordTest, TakesThePasswordFromAFileADescriptorOrTheEnvironment) {
  struct Case {
    const char* name;
    std::string file_text;  // written to pw.txt when not empty
    // Used only when the file is written; the cases without a file have 0 here.
    mode_t mode;
    std::vector<std::string> more;
    std::map<std::string, std::string> env;
    std::optional<std::string> input;
    int exit_code;
    std::string err;  // "{file}" is the password file's path
  };
  // The path is known only in the loop, so the table holds a placeholder for it.
  const std::vector<std::string> file = {"--password-file", "{file}"};
  const std::string refused =
      "cawvsend: cannot sign on to plant as alice: unknown user ID or wrong password (rc 7)\n";
  // Only the first line of the file counts, without its line end: "Se cret!X\r\nmore\n" and "Se
  // cret!X" with no line end both sign on. A lone "\n" is thus an empty password. The wrong
  // "Secret!X" differs from the right one in the blank alone, which shows that blanks are kept.
  // 128 characters are one over the limit of 127.
  const Case cases[] = {
      {"a file of mode 0600", "Se cret!X\n", 0600, file, {}, {}, 0, ""},
      {"a file of mode 0400, CRLF and a second line",
       "Se cret!X\r\nmore\n",
       0400,
       file,
       {},
       {},
       0,
       ""},
      {"a file the group may read",
       "Se cret!X\n",
       0640,
       file,
       {},
       {},
       1,
       "cawvsend: {file} may be read or written by its group or others (mode 0640); make it "
       "0600\n"},
      {"a file others may read",
       "Se cret!X\n",
       0604,
       file,
       {},
       {},
       1,
       "cawvsend: {file} may be read or written by its group or others (mode 0604); make it "
       "0600\n"},
      {"an empty file", "\n", 0600, file, {}, {}, 1, "cawvsend: the password file is empty\n"},
      {"a password too long",
       std::string(128, 'p'),
       0600,
       file,
       {},
       {},
       1,
       "cawvsend: the password file is longer than the 127 characters a password has\n"},
      {"the file wins over the environment",
       "Se cret!X",
       0600,
       file,
       {{"CAWV_PASSWORD", "wrong"}},
       {},
       0,
       ""},
      {"a descriptor", "", 0, {"--password-fd", "0"}, {}, "Se cret!X\n", 0, ""},
      {"a descriptor with the wrong one",
       "",
       0,
       {"--password-fd", "0"},
       {},
       "secret\n",
       3,
       refused},
      {"a descriptor not open",
       "",
       0,
       {"--password-fd", "7"},
       {},
       {},
       1,
       "cawvsend: cannot read descriptor 7: Bad file descriptor\n"},
      {"the environment", "", 0, {}, {{"CAWV_PASSWORD", "Se cret!X"}}, {}, 0, ""},
      {"the environment with the wrong one",
       "",
       0,
       {},
       {{"CAWV_PASSWORD", "Secret!X"}},
       {},
       3,
       refused},
      {"none, and no terminal to ask on",
       "",
       0,
       {},
       {{"CAWV_PASSWORD", ""}},
       {},
       1,
       "cawvsend: no password: give --password-file or --password-fd, set CAWV_PASSWORD, or run "
       "it on a terminal with the updates in a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home_.dir().Join("pw.txt");
    // A file of mode 0400 left by the case before could not be opened for writing by an ordinary
    // user, while removing it needs rights on the directory only. It also keeps an old file away
    // from the cases that use none.
    std::filesystem::remove(path);
    if (!c.file_text.empty()) {
      home_.File("pw.txt", c.file_text);
      // Set explicitly after writing, so that the umask has no part in the mode the case tests.
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    std::vector<std::string> args = {"plant", "alice", updates_};
    // Only an argument that is the placeholder as a whole is replaced, unlike the message below,
    // where it stands inside the text.
    for (const std::string& arg : c.more) args.push_back(arg == "{file}" ? path : arg);
    ProcessResult run = RunSender(home_, args, c.env, c.input);
    std::string err = c.err;
    // 6 is the length of "{file}". One replacement is enough, as no message in the table names the
    // path twice.
    if (err.find("{file}") != std::string::npos) err.replace(err.find("{file}"), 6, path);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // A refused sign-on still gets its summary line, with 0 of 1 applied; a run that ends with 1
    // prints nothing here.
    EXPECT_EQ(run.out, c.exit_code == 1   ? ""
                       : c.exit_code == 0 ? "applied 1 of 1 updates\n"
                                          : "applied 0 of 1 updates\n");
    // "cret" occurs in "Se cret!X", "secret" and "Secret!X" alike, so one search finds the right
    // password and these two wrong ones, even if only a part was printed.
    EXPECT_EQ(run.out.find("cret"), std::string::npos);
    EXPECT_EQ(run.err.find("cret"), std::string::npos);
    if (c.exit_code == 1) {
      EXPECT_FALSE(std::filesystem::exists(home_.journal())) << "the library was called";
    }
    // A case that signed on may leave a journal, which the next case with exit code 1 would take
    // for its own.
    std::filesystem::remove(home_.journal());
  }
}

// Asked on the terminal when there is no other source: typed without echo,
// and the terminal as it was afterwards.
TEST_F(SenderPasswordTest, AsksOnTheTerminalWithoutEcho) {
  // The environment passed here has no CAWV_PASSWORD and the arguments name no password source,
  // which leaves the terminal. The updates are in a file, so they do not compete with the typed
  // answer.
  TerminalResult run = RunOnTerminal(CAWVSEND_PATH, {"plant", "alice", updates_},
                                     {{"CAWVAPI_HOME", home_.repositories()}},
                                     {Exchange("Password for alice@plant: ", "Se cret!X")});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  EXPECT_EQ(run.process.out, "applied 1 of 1 updates\n");
  // The transcript is what the terminal showed, so a password echoed while it was typed would be
  // found in it.
  EXPECT_EQ(run.transcript.find("cret"), std::string::npos) << run.transcript;
  EXPECT_TRUE(run.echo_after);
  EXPECT_TRUE(run.canonical_after);
}

}  // namespace
}  // namespace cawv::test
