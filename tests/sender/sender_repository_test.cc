// cawvsend against real repositories made with cawvadmin, local and on the
// test cluster: what it applies must be in the repository afterwards, and
// what it does not apply must be untouched.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sender_runner.h"
#include "support/pg_test_server.h"
#include "support/server_repository_scratch.h"

namespace cawv::test {
namespace {

// Runs cawvsend on a repository that cawvadmin has just built, then has cawvadmin read the objects
// back, so the sender's own report is never the only evidence. The fixture builds the same user,
// class, objects and status texts for a local and a server repository, and the shared tests run on
// both. Each test starts from a new repository, in which severity, status number and history count
// are 0; the expected triples count from there. Two empty subclasses carry the tests that need a
// file lock or a server session to interfere with.
const char kSenderPassword[] = "Se cret!X";  // a blank and capitals: passed exactly as given
const char kHeader[] = "class,name,severity,status_text\n";

class SenderRepositoryTest : public testing::TestWithParam<RepositoryKind> {
 protected:
  // Both branches must set user_, and the server branch also admin_env_, before the first call of
  // Admin, which copies that environment into the child process. The steps after the branches are
  // the same for both kinds.
  void SetUp() override {
    if (server()) {
      PgTestServer::FindForTest(&server_);
      // Without a server there is nothing to build, and server_ must not be dereferenced.
      if (!server_) return;
      ASSERT_EQ(scratch_.Create(*server_, "cawvsend", home_.dir().path()), "");
      // The name on the server comes from the scratch object, so tests and expected messages have
      // to use user_ and not "alice".
      user_ = scratch_.Role("alice");
      admin_env_ = scratch_.AdminEnvironment();
      Admin({"create", "plant", "--server", scratch_.ConnInfo()});
    } else {
      user_ = "alice";
      Admin({"create", "plant", "--ops", "1", "--memory-mib", "1"});
    }
    Admin({"user", "add", "plant", user_, "--password-stdin"}, std::string(kSenderPassword) + "\n");
    Admin({"class", "add", "plant", "Host"});
    for (const char* object : {"host1", "host2", "host3", "host4"}) {
      Admin({"object", "add", "plant", "Host", object});
    }
    // State returns the number and not the text: an update with "Running late" shows up as 17, one
    // with "Down" as 3.
    Admin({"status", "add", "plant", "Running late", "17"});
    Admin({"status", "add", "plant", "Down", "3"});
  }

  bool server() const { return GetParam() == RepositoryKind::kServer; }

  // Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value. After a
  // failure the output is returned all the same, and State would then throw if it is not JSON.
  std::string Admin(const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt) {
    ProcessOptions request;
    request.program = CAWVADMIN_PATH;
    request.args = args;
    request.env = admin_env_;
    request.env["CAWVAPI_HOME"] = home_.repositories();
    request.stdin_data = std::move(input);
    request.cwd = home_.dir().path();
    ProcessResult result = RunProcess(request);
    EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
    return result.out;
  }

  // Severity, status number and number of history rows of an object.
  std::vector<int> State(const std::string& object) {
    // The values come from two separate runs of cawvadmin, so State is to be called when no sender
    // is at work. A missing or non-numeric field makes get<int> throw rather than pass as 0.
    nlohmann::json shown =
        nlohmann::json::parse(Admin({"--json", "object", "show", "plant", "Host", object}));
    nlohmann::json history =
        nlohmann::json::parse(Admin({"--json", "object", "history", "plant", "Host", object}));
    return {shown["severity"].get<int>(), shown["status_no"].get<int>(),
            static_cast<int>(history.size())};
  }

  // The input goes to updates.csv and is therefore read as CSV unless an option says otherwise.
  // Options follow the three positional arguments, and the password travels in the environment.
  ProcessResult Send(const std::string& input, std::vector<std::string> more = {},
                     const std::string& password = kSenderPassword) {
    std::vector<std::string> args = {"plant", user_, home_.File("updates.csv", input)};
    args.insert(args.end(), more.begin(), more.end());
    return RunSender(home_, args, {{"CAWV_PASSWORD", password}});
  }

  SenderHome home_;
  std::optional<PgTestServer> server_;
  // Declared after home_ and server_, which its Create call was given, and so destroyed before
  // them.
  ServerRepositoryScratch scratch_;
  std::string user_;
  std::map<std::string, std::string> admin_env_;
};

// The four cases send the same three updates to one repository without resetting it, so each
// leaves the same values and one more history row.
TEST_P(SenderRepositoryTest, AppliesEveryLineInEitherFormat) {
  struct Case {
    const char* name;
    const char* file;  // empty: standard input
    std::string text;
    std::vector<std::string> more;
  };
  // Mixes what the parser must accept: a CRLF and plain line ends, a blank line that is not
  // counted as an update, quoted fields and an empty status text.
  const std::string csv = std::string(kHeader) +
                          "Host,host1,5,Running late\r\n"
                          "Host,host2,1,Down\n"
                          "\n"
                          "\"Host\",\"host3\",4,\n";
  // The same updates as above, with the keys of the second line in another order and no line feed
  // after the last one.
  const std::string jsonl =
      "{\"class\":\"Host\",\"name\":\"host1\",\"severity\":5,\"status_text\":\"Running late\"}\n"
      "{\"name\":\"host2\",\"class\":\"Host\",\"status_text\":\"Down\",\"severity\":1}\n"
      "\n"
      "{\"class\":\"Host\",\"name\":\"host3\",\"severity\":4}";
  // The name updates.txt tells no format, so that case depends on --format. Standard input has no
  // name either and is read as CSV.
  const Case cases[] = {
      {"CSV from a file", "updates.csv", csv, {}},
      {"CSV on standard input", "", csv, {"-"}},
      {"JSON lines told by the file's name", "updates.jsonl", jsonl, {}},
      {"JSON lines by --format", "updates.txt", jsonl, {"--format", "jsonl"}},
  };
  // The number of history rows expected after each case. The second case repeats the values of the
  // first and must still add a row, so host1 goes from {5, 17, 1} to {5, 17, 2}.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    std::vector<std::string> args = {"plant", user_};
    std::optional<std::string> input;
    if (*c.file != '\0') {
      args.push_back(home_.File(c.file, c.text));
    } else {
      input = c.text;
    }
    args.insert(args.end(), c.more.begin(), c.more.end());
    ProcessResult run = RunSender(home_, args, {{"CAWV_PASSWORD", kSenderPassword}}, input);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "applied 3 of 3 updates\n");
    EXPECT_EQ(run.exit_code, 0);
    // Severity 1 leaves host2's colour as it was.
    EXPECT_EQ(State("host1"), (std::vector<int>{5, 17, round}));
    // The update sent severity 1, but 0 is what remains; the status text is stored and the history
    // row written all the same.
    EXPECT_EQ(State("host2"), (std::vector<int>{0, 3, round}));
    EXPECT_EQ(State("host3"), (std::vector<int>{4, 0, round}));
  }
  // No line names host4, so it shows that updates reach only the objects they name.
  EXPECT_EQ(State("host4"), (std::vector<int>{0, 0, 0}));
}

// Each bad line fails alone, with its reason and return code; the lines
// around it are applied.
TEST_P(SenderRepositoryTest, BadLinesFailAloneAndTheRestApply) {
  // One byte over the limit of 246, as the 31 bytes of the class are over 30 and the 256 of the
  // status text over 255.
  const std::string long_name(247, 'n');
  const std::string input = std::string(kHeader) +
                            "Host,host1,5,Running late\n"  // 2
                            "Hots,host2,2,\n"              // 3
                            "Host,web9,2,\n"               // 4
                            "Host,host2,2,Runing\n"        // 5
                            + std::string(31, 'C') +
                            ",host2,2,\n"  // 6
                            "Host," +
                            long_name +
                            ",2,\n"  // 7
                            "Host,host3,2," +
                            std::string(256, 's') +
                            "\n"  // 8
                            "\"Host\",\"host\x1b"
                            "4\",3,\n"              // 9
                            "Host,host4,6,Down\n";  // 10
  ProcessResult run = Send(input);
  // Messages come in input order. The name of 247 bytes is cut to 64 and an ellipsis, while the 31
  // bytes of the class are shown in full. The control character appears as a backslash and an e,
  // so it does not reach the terminal raw.
  EXPECT_EQ(run.err,
            "line 3: Hots/host2: no such class (rc 10)\n"
            "line 4: Host/web9: no such object (rc 11)\n"
            "line 5: Host/host2: no such status text \"Runing\" (rc 12)\n"
            "line 6: CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC/host2: the class has 31 bytes, more than the "
            "30 the tools take (rc 3)\n"
            "line 7: Host/" +
                std::string(64, 'n') +
                "\u2026: the object name has 247 bytes, "
                "more than the 246 the tools take (rc 3)\n"
                "line 8: Host/host3: the status text has 256 bytes, more than the 255 the tools "
                "take (rc 3)\n"
                "line 9: Host/host\\e4: no such object (rc 11)\n");
  EXPECT_EQ(run.out, "applied 2 of 9 updates\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(State("host1"), (std::vector<int>{5, 17, 1}));
  EXPECT_EQ(State("host2"), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(State("host3"), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(State("host4"), (std::vector<int>{6, 3, 1}));
}

TEST_P(SenderRepositoryTest, ReportsForScriptsAndQuietRuns) {
  const std::string input = std::string(kHeader) +
                            "Host,host1,2,\n"
                            "Host,web9,2,\n";
  struct Case {
    const char* name;
    std::vector<std::string> more;
    std::string out;
    std::string err;
  };
  // The JSON is compared as text, so the alphabetical order of its keys counts. With --json the
  // failed line is reported on standard output and standard error stays empty; with --quiet
  // failures are still printed there and only the summary is dropped.
  const Case cases[] = {
      {"--json",
       {"--json"},
       "{\"applied\":true,\"class\":\"Host\",\"line\":2,\"message\":\"\",\"name\":\"host1\","
       "\"rc\":0}\n"
       "{\"applied\":false,\"class\":\"Host\",\"line\":3,\"message\":\"no such object\","
       "\"name\":\"web9\",\"rc\":11}\n"
       "{\"summary\":{\"applied\":1,\"exit_code\":2,\"failed\":1,\"updates\":2}}\n",
       ""},
      {"--quiet", {"--quiet"}, "", "line 3: Host/web9: no such object (rc 11)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult run = Send(input, c.more);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 2);
  }
  EXPECT_EQ(State("host1"), (std::vector<int>{2, 0, 2}));
}

TEST_P(SenderRepositoryTest, NoSignOnAppliesNothing) {
  const std::string input = std::string(kHeader) + "Host,host1,5,\nHost,host2,5,\n";
  struct Case {
    const char* name;
    std::string repository;
    std::string user;
    std::string password;
    std::vector<std::string> more;
    std::string out;
    std::string err;
  };
  // Without the program's name and the line end, because the JSON case has the same text inside
  // its summary.
  const std::string refused =
      "cannot sign on to plant as " + user_ + ": unknown user ID or wrong password (rc 7)";
  // A wrong password and an unknown user get the same answer, rc 7; only a missing repository is
  // told apart, with rc 6. In JSON each line has rc null, not a number, since no update was tried
  // for it, and both still count as failed.
  const Case cases[] = {
      {"wrong password",
       "plant",
       user_,
       "secret",
       {},
       "applied 0 of 2 updates\n",
       "cawvsend: " + refused + "\n"},
      {"unknown user",
       "plant",
       "mallory",
       kSenderPassword,
       {},
       "applied 0 of 2 updates\n",
       "cawvsend: cannot sign on to plant as mallory: unknown user ID or wrong password (rc 7)\n"},
      {"no such repository",
       "nowhere",
       user_,
       kSenderPassword,
       {},
       "applied 0 of 2 updates\n",
       "cawvsend: cannot sign on to nowhere as " + user_ + ": no such repository (rc 6)\n"},
      {"wrong password, --json",
       "plant",
       user_,
       "secret",
       {"--json"},
       "{\"applied\":false,\"class\":\"Host\",\"line\":2,\"message\":\"not applied: no sign-on\","
       "\"name\":\"host1\",\"rc\":null}\n"
       "{\"applied\":false,\"class\":\"Host\",\"line\":3,\"message\":\"not applied: no sign-on\","
       "\"name\":\"host2\",\"rc\":null}\n"
       "{\"summary\":{\"applied\":0,\"error\":\"" +
           refused + "\",\"exit_code\":3,\"failed\":2,\"updates\":2}}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built here and not by Send, which fixes the repository and the user that these cases vary.
    std::vector<std::string> args = {c.repository, c.user, home_.File("updates.csv", input)};
    args.insert(args.end(), c.more.begin(), c.more.end());
    ProcessResult run = RunSender(home_, args, {{"CAWV_PASSWORD", c.password}});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 3);
  }
  EXPECT_EQ(State("host1"), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(State("host2"), (std::vector<int>{0, 0, 0}));
}

// Another writer holds the file's write lock throughout: the update is
// answered 29 after the library's own busy wait, tried once more after the
// 5 s pause (shortened and recorded here), and then the line fails with 29.
// The tests of one kind alone.
class SenderLocalTest : public SenderRepositoryTest {};
// TEST_P registers tests under the name of their fixture class. A class of its own, even an empty
// one, lets a test be instantiated with one kind while the shared tests run with both.
class SenderServerTest : public SenderRepositoryTest {};

TEST_P(SenderLocalTest, BusyLineFailsAfterTheRetriesAllowed) {
  // Two files serve as signals between the processes: the test waits for the first before it
  // sends, and creates the second when the lock may go.
  const std::string signal = home_.dir().Join("locked");
  const std::string release = home_.dir().Join("release");
  ProcessOptions holder_request;
  holder_request.program = LOCK_HOLDER_PATH;
  holder_request.args = {home_.repositories() + "/plant.db", signal, release};
  BackgroundProcess holder(holder_request);
  // The limit ends the wait if the holder never gets the lock, so that the test fails instead of
  // hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(signal) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Without the lock the update would simply be applied, and the rest would test nothing.
  ASSERT_TRUE(std::filesystem::exists(signal));

  // Runs to its end while the lock is held, so the one retry allowed meets the same lock as the
  // first try.
  ProcessResult run = Send(std::string(kHeader) + "Host,host1,5,\n", {"--retry-busy", "1"});
  { std::ofstream(release) << ""; }
  EXPECT_EQ(holder.Wait().exit_code, 0);
  EXPECT_EQ(run.err, "line 2: Host/host1: the repository was still busy after 1 retry (rc 29)\n");
  EXPECT_EQ(run.out, "applied 0 of 1 updates\n");
  EXPECT_EQ(run.exit_code, 2);
  // One entry for each pause: one retry means one pause, and none follows the last try.
  EXPECT_EQ(TakeLines(home_.pauses()), std::vector<std::string>{"5000 ms"});
  EXPECT_EQ(State("host1"), (std::vector<int>{0, 0, 0}));
}

// The server ends cawvsend's session while its second line waits for a row
// that an admin session holds: that line fails with 14, the lines after it
// are reported not applied, and the one before stays applied.
TEST_P(SenderServerTest, LostConnectionLeavesTheRestNotApplied) {
  PgConn session = server_->ConnectAsAdmin(scratch_.database());
  ASSERT_EQ(PQstatus(session.get()), CONNECTION_OK) << PQerrorMessage(session.get());
  // FOR UPDATE holds its row lock until the transaction ends. Without BEGIN the SELECT would be a
  // transaction of its own and let go at once.
  PQclear(PQexec(session.get(), "BEGIN"));
  PGresult* held =
      PQexec(session.get(), "SELECT 1 FROM cawv.objects WHERE name = 'host2' FOR UPDATE");
  ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQresultErrorMessage(held);
  PQclear(held);

  const std::string input = std::string(kHeader) +
                            "Host,host1,5,\n"
                            "Host,host2,5,\n"
                            "Host,host3,5,\n"
                            "Host,host4,5,\n";
  BackgroundProcess sender(SenderRequest(home_, {"plant", user_, home_.File("updates.csv", input)},
                                         {{"CAWV_PASSWORD", kSenderPassword}}));
  // Finding the session and ending it is one statement: a row comes back only for a session of
  // this user that is waiting for a lock at that moment. Until the sender reaches host2 there is
  // no such session and nothing is ended.
  const std::string waiting =
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + user_ +
      "' AND wait_event_type = 'Lock'";
  // Another session: one in a transaction sees the activity as it was at
  // its first look.
  PgConn watcher = server_->ConnectAsAdmin(scratch_.database());
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    PGresult* result = PQexec(watcher.get(), waiting.c_str());
    // One row means that the sender's session was found and told to end; no row means to look
    // again after 20 ms.
    ended = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    PQclear(result);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
  // Let go first, so that a run that was not ended still does.
  PQclear(PQexec(session.get(), "ROLLBACK"));
  ProcessResult run = sender.Wait();

  EXPECT_EQ(run.err,
            "line 3: Host/host2: the repository failed: SQLSTATE 57P01: terminating connection "
            "due to administrator command (rc 14)\n"
            "line 4: Host/host3: not applied: the repository failed at line 3\n"
            "line 5: Host/host4: not applied: the repository failed at line 3\n");
  EXPECT_EQ(run.out, "applied 1 of 4 updates\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(State("host1"), (std::vector<int>{5, 0, 1}));
  for (const char* object : {"host2", "host3", "host4"}) {
    SCOPED_TRACE(object);
    EXPECT_EQ(State(object), (std::vector<int>{0, 0, 0}));
  }
}

// Each fixture class needs an instantiation of its own, since parameters are not inherited from
// the base class's one. A new kind of repository has to be added here for the shared tests to
// cover it.
INSTANTIATE_TEST_SUITE_P(Kinds, SenderRepositoryTest,
                         testing::Values(RepositoryKind::kLocal, RepositoryKind::kServer),
                         RepositoryKindName);
INSTANTIATE_TEST_SUITE_P(Kinds, SenderLocalTest, testing::Values(RepositoryKind::kLocal),
                         RepositoryKindName);
INSTANTIATE_TEST_SUITE_P(Kinds, SenderServerTest, testing::Values(RepositoryKind::kServer),
                         RepositoryKindName);

}  // namespace
}  // namespace cawv::test
