// Wrenfold against real repositories made with cawvadmin: the exit code
// must tell a good sign-on from every bad one, with no scripted faults.
// Every test runs against a local file and against a server repository.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_servers.h"
#include "support/pg_test_server.h"
#include "support/process.h"
#include "support/server_repository_scratch.h"
#include "support/temp_dir.h"
#include "wrenfold_runner.h"

namespace cawv::test {
namespace {

// "pässword" in UTF-8: its ä is no letter from A to Z.
const char kAccentedPassword[] = "p\xC3\xA4ssword";

// A repository "demo" with users alice ("secret") and carol (accented),
// both passwords in lower case as the installer's users are made. On a
// server the users are roles of the whole cluster, so their names end in
// the test's own suffix there.
class WrenfoldRepositoryTest : public testing::TestWithParam<RepositoryKind> {
 protected:
  void SetUp() override {
    std::vector<std::string> create = {"create", "demo", "--ops", "1", "--memory-mib", "1"};
    if (GetParam() == RepositoryKind::kServer) {
      PgTestServer::FindForTest(&server_);
      if (!server_) return;
      ASSERT_EQ(scratch_.Create(*server_, "wrenfold", home_.path()), "");
      alice_ = scratch_.Role(alice_);
      carol_ = scratch_.Role(carol_);
      bob_ = scratch_.Role(bob_);
      admin_env_ = scratch_.AdminEnvironment();
      create = {"create", "demo", "--server", scratch_.ConnInfo()};
    }
    ProcessResult created = RunAdmin(create, std::nullopt);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    AddUser(alice_, "secret");
    AddUser(carol_, kAccentedPassword);
  }

  ProcessResult RunAdmin(const std::vector<std::string>& args, std::optional<std::string> input) {
    ProcessOptions options;
    options.program = CAWVADMIN_PATH;
    options.args = args;
    options.env = admin_env_;
    options.env["CAWVAPI_HOME"] = home_.path();
    options.stdin_data = std::move(input);
    options.cwd = home_.path();
    return RunProcess(options);
  }

  void AddUser(const std::string& user_id, const std::string& password) {
    ProcessResult added =
        RunAdmin({"user", "add", "demo", user_id, "--password-stdin"}, password + "\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  TempDir home_;
  std::optional<PgTestServer> server_;  // before scratch_, which uses it to the end
  ServerRepositoryScratch scratch_;
  std::map<std::string, std::string> admin_env_;  // the admin's sign-on to the server
  std::string alice_ = "alice";
  std::string carol_ = "carol";
  std::string bob_ = "bob";  // never added
};

TEST_P(WrenfoldRepositoryTest, ExitCodeTellsWhetherTheSignOnWorked) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"the right password",
       {"demo", alice_, "secret"},
       0,
       {kKernelStarted, SignOn("demo", alice_, kMasked, "0 -> 2"), kDisconnected}},
      {"the right password typed in capitals, lower-cased on the way",
       {"demo", alice_, "SeCRET"},
       0,
       {kKernelStarted, SignOn("demo", alice_, kMasked, "0 -> 2"), kDisconnected}},
      {"an accented password, only A to Z lower-cased",
       {"demo", carol_, "P\xC3\xA4SSWORD"},
       0,
       {kKernelStarted, SignOn("demo", carol_, kMasked, "0 -> 2"), kDisconnected}},
      {"a capital accented letter stays as typed",
       {"demo", carol_, "P\xC3\x84SSWORD"},
       1,
       {kKernelStarted, SignOn("demo", carol_, kMasked, "7 -> 0")}},
      {"a wrong password",
       {"demo", alice_, "secrets"},
       1,
       {kKernelStarted, SignOn("demo", alice_, kMasked, "7 -> 0")}},
      {"no password",
       {"demo", alice_},
       1,
       {kKernelStarted, SignOn("demo", alice_, kEmpty, "7 -> 0")}},
      {"an unknown user",
       {"demo", bob_, "secret"},
       1,
       {kKernelStarted, SignOn("demo", bob_, kMasked, "7 -> 0")}},
      {"an unknown repository",
       {"nosuch", alice_, "secret"},
       1,
       {kKernelStarted, SignOn("nosuch", alice_, kMasked, "6 -> 0")}},
      {"the repository name is not lower-cased",
       {"DEMO", alice_, "secret"},
       1,
       {kKernelStarted, SignOn("DEMO", alice_, kMasked, "6 -> 0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrenfoldRun run = RunWrenfold(home_, c.args, "", "x\n");
    ExpectRun(run, "", c.exit_code, c.journal);
  }
}

TEST_P(WrenfoldRepositoryTest, DebugModeReportsTheSignOn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"a good password",
       {"demo", alice_, "Secret", "/DEBUG"},
       Echo({"demo", alice_, "******", "/debug"}) + "Starting the Kernel\n" +
           "Disconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", alice_, kMasked, "0 -> 2"), kDisconnected}},
      {"a bad password",
       {"demo", alice_, "wrong", "/debug"},
       Echo({"demo", alice_, "*****", "/debug"}) + "Starting the Kernel\n" +
           "Error logging to demo as UserID " + alice_ + " with Password *****; wc_rc= 7\n" +
           DebugEnd(1),
       1,
       {kKernelStarted, SignOn("demo", alice_, kMasked, "7 -> 0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrenfoldRun run = RunWrenfold(home_, c.args, "", "x\n");
    ExpectRun(run, c.out, c.exit_code, c.journal);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrenfoldRepositoryTest,
                         testing::Values(RepositoryKind::kLocal, RepositoryKind::kServer),
                         RepositoryKindName);

// What only a server repository meets: a sign-on that the server cannot
// take now, and one that the network stops answering, are failures of the
// store (14), never a wrong password, and end by themselves.
class WrenfoldServerTest : public WrenfoldRepositoryTest {
 protected:
  std::string Admin(const std::string& sql) { return server_->AdminExec(sql, scratch_.database()); }
  WrenfoldRun Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.program = WRENFOLD_PATH;
    options.args = args;
    options.env["CAWVAPI_HOME"] = home_.path();
    options.cwd = home_.path();
    BackgroundProcess wrenfold(UnderWatchdog(options, 30));
    return WrenfoldRun{wrenfold.Wait(), ""};
  }
  std::string Refused(int rc) const {
    return Echo({"demo", alice_, "******", "/debug"}) + "Starting the Kernel\n" +
           "Error logging to demo as UserID " + alice_ +
           " with Password ******; wc_rc= " + std::to_string(rc) + "\n" + DebugEnd(1);
  }
};

// Full for the user: its role's connection limit is taken, which the
// server checks after the password.
TEST_P(WrenfoldServerTest, AFullServerIsAFailureOfTheStore) {
  if (HasFatalFailure() || IsSkipped()) return;
  WriteDescriptorFile(home_.path(), "demo", scratch_.ConnInfo(), 1, 30000);
  ASSERT_EQ(Admin("ALTER ROLE \"" + alice_ + "\" CONNECTION LIMIT 1"), "");
  PgConn held = PgConnect(scratch_.ConnInfo(), alice_, "secret");
  ASSERT_EQ(PQstatus(held.get()), CONNECTION_OK) << PQerrorMessage(held.get());
  WrenfoldRun run = Run({"demo", alice_, "secret", "/debug"});
  EXPECT_EQ(run.process.out, Refused(14));
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.exit_code, 1);
}

// The sign-on's check of the repository waits for a table another session
// holds, and then the network stops answering.
TEST_P(WrenfoldServerTest, ANetworkThatStopsAnsweringEndsTheSignOn) {
  if (HasFatalFailure() || IsSkipped()) return;
  StallProxy proxy(server_->port());
  ASSERT_NE(proxy.port(), 0);
  // 3 s for the test to stall the proxy before the server's statement
  // timeout would answer by itself.
  WriteDescriptorFile(home_.path(), "demo", proxy.Through(scratch_.ConnInfo()), 1, 3000);
  PgConn holder = server_->ConnectAsAdmin(scratch_.database());
  PQclear(PQexec(holder.get(), "BEGIN"));
  PGresult* locked = PQexec(holder.get(), "LOCK TABLE cawv.settings IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
  PQclear(locked);
  ProcessOptions options;
  options.program = WRENFOLD_PATH;
  options.args = {"demo", alice_, "secret", "/debug"};
  options.env["CAWVAPI_HOME"] = home_.path();
  options.cwd = home_.path();
  BackgroundProcess wrenfold(UnderWatchdog(options, 30));
  EXPECT_TRUE(AwaitLockWait(*server_, scratch_.database()));
  proxy.Stall();
  ProcessResult run = wrenfold.Wait();
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  EXPECT_EQ(run.out, Refused(14));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrenfoldServerTest, testing::Values(RepositoryKind::kServer),
                         RepositoryKindName);

}  // namespace
}  // namespace cawv::test
