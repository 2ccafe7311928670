// Wrenfold against real repositories made with cawvadmin: the exit code
// must tell a good sign-on from every bad one, with no scripted faults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wrenfold_runner.h"

namespace cawv::test {
namespace {

// "pässword" in UTF-8: its ä is no letter from A to Z.
const char kAccentedPassword[] = "p\xC3\xA4ssword";

ProcessResult RunAdmin(const TempDir& home, const std::vector<std::string>& args,
                       std::optional<std::string> input) {
  ProcessOptions options;
  options.program = CAWVADMIN_PATH;
  options.args = args;
  options.env["CAWVAPI_HOME"] = home.path();
  options.stdin_data = std::move(input);
  options.cwd = home.path();
  return RunProcess(options);
}

// A repository "demo" with users alice ("secret") and carol (accented),
// both passwords in lower case as the installer's users are made.
class WrenfoldRepositoryTest : public testing::Test {
 protected:
  void SetUp() override {
    ProcessResult created =
        RunAdmin(home_, {"create", "demo", "--ops", "1", "--memory-mib", "1"}, std::nullopt);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    AddUser("alice", "secret");
    AddUser("carol", kAccentedPassword);
  }

  void AddUser(const std::string& user_id, const std::string& password) {
    ProcessResult added =
        RunAdmin(home_, {"user", "add", "demo", user_id, "--password-stdin"}, password + "\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  TempDir home_;
};

TEST_F(WrenfoldRepositoryTest, ExitCodeTellsWhetherTheSignOnWorked) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"the right password",
       {"demo", "alice", "secret"},
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2"), kDisconnected}},
      {"the right password typed in capitals, lower-cased on the way",
       {"demo", "alice", "SeCRET"},
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2"), kDisconnected}},
      {"an accented password, only A to Z lower-cased",
       {"demo", "carol", "P\xC3\xA4SSWORD"},
       0,
       {kKernelStarted, SignOn("demo", "carol", kMasked, "0 -> 2"), kDisconnected}},
      {"a capital accented letter stays as typed",
       {"demo", "carol", "P\xC3\x84SSWORD"},
       1,
       {kKernelStarted, SignOn("demo", "carol", kMasked, "7 -> 0")}},
      {"a wrong password",
       {"demo", "alice", "secrets"},
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "7 -> 0")}},
      {"no password",
       {"demo", "alice"},
       1,
       {kKernelStarted, SignOn("demo", "alice", kEmpty, "7 -> 0")}},
      {"an unknown user",
       {"demo", "bob", "secret"},
       1,
       {kKernelStarted, SignOn("demo", "bob", kMasked, "7 -> 0")}},
      {"an unknown repository",
       {"nosuch", "alice", "secret"},
       1,
       {kKernelStarted, SignOn("nosuch", "alice", kMasked, "6 -> 0")}},
      {"the repository name is not lower-cased",
       {"DEMO", "alice", "secret"},
       1,
       {kKernelStarted, SignOn("DEMO", "alice", kMasked, "6 -> 0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrenfoldRun run = RunWrenfold(home_, c.args, "", "x\n");
    ExpectRun(run, "", c.exit_code, c.journal);
  }
}

TEST_F(WrenfoldRepositoryTest, DebugModeReportsTheSignOn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"a good password",
       {"demo", "alice", "Secret", "/DEBUG"},
       Echo({"demo", "alice", "******", "/debug"}) + "Starting the Kernel\n" +
           "Disconnected from repository demo.\n" + DebugEnd(0),
       0,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "0 -> 2"), kDisconnected}},
      {"a bad password",
       {"demo", "alice", "wrong", "/debug"},
       Echo({"demo", "alice", "*****", "/debug"}) + "Starting the Kernel\n" +
           "Error logging to demo as UserID alice with Password *****; wc_rc= 7\n" + DebugEnd(1),
       1,
       {kKernelStarted, SignOn("demo", "alice", kMasked, "7 -> 0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrenfoldRun run = RunWrenfold(home_, c.args, "", "x\n");
    ExpectRun(run, c.out, c.exit_code, c.journal);
  }
}

}  // namespace
}  // namespace cawv::test
