// Wrenfold against real repositories made with cawvadmin: the exit code
// must tell a good sign-on from every bad one, with no scripted faults.
// Every test runs against a local file and against a server repository.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace cawv::test
