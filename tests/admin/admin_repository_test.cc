// Creating repositories and finding them again.
#include <filesystem>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using AdminRepositoryTest = AdminTest;

// Works on its own copy of the arguments and puts the cost options at the end, where they are
// accepted whatever options come before the command.
std::vector<std::string> Cheap(std::vector<std::string> args) {
  args.insert(args.end(), kCheapCost.begin(), kCheapCost.end());
  return args;
}

// The repeated creates must fail, in plain and in JSON form alike, while "Demo" beside "demo"
// becomes a file of its own.
TEST_F(AdminRepositoryTest, CreatesEachRepositoryOnce) {
  RunSteps({
      {Cheap({"create", "demo"}), {}, 0, CreatedText("demo", RepositoryFile("demo"))},
      {Cheap({"create", "demo"}), {}, 1, "", "", "\"demo\" exists"},
      // Names are case-sensitive.
      {Cheap({"create", "Demo"}), {}, 0, CreatedText("Demo", RepositoryFile("Demo"))},
      {Cheap({"--json", "create", "other"}),
       {},
       0,
       "{\n  \"ok\": true,\n  \"path\": \"" + RepositoryFile("other") +
           "\",\n  \"repository\": \"other\",\n  \"sign_on_seconds\": " + kSeconds + "\n}\n"},
      {Cheap({"--json", "create", "other"}), {}, 1, "", "", "\"other\" exists"},
  });
  // Without --group, the folder and the files are for their owner alone.
  EXPECT_EQ(ModeOf(home()), 0700u);
  EXPECT_EQ(ModeOf(RepositoryFile("demo")), 0600u);
  EXPECT_EQ(ModeOf(RepositoryFile("other")), 0600u);
}

// The cost is only visible inside the stored argon2id hashes, where memory is
// counted in KiB.
TEST_F(AdminRepositoryTest, PasswordCostReachesTheHashes) {
  struct Case {
    std::vector<std::string> args;
    std::string parameters;
  };
  // The first case gives no cost options and so pins the defaults: 19456 KiB, which is 19 MiB, and
  // 2 passes. In the others --memory-mib is multiplied by 1024, so 2 becomes m=2048, and --ops
  // becomes t.
  const Case cases[] = {
      {{"create", "defaults"}, "$argon2id$v=19$m=19456,t=2,p=1$"},
      {{"create", "costly", "--ops", "3", "--memory-mib", "2"}, "$argon2id$v=19$m=2048,t=3,p=1$"},
      {{"create", "cheap", "--memory-mib", "1", "--ops", "1"}, "$argon2id$v=19$m=1024,t=1,p=1$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    ProcessResult created = Admin(c.args);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    // A user is added so that the file gets a password hash to look at.
    ProcessResult added =
        Admin({"user", "add", c.args[1], "alice", "--password-stdin"}, "Cost-Check-Password\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
    // Searches the raw bytes of the database file. This can work because the command has ended by
    // now, and closing the last connection moves what the -wal holds into the file itself.
    std::optional<std::string> file = ReadFile(RepositoryFile(c.args[1]));
    ASSERT_TRUE(file);
    EXPECT_NE(file->find(c.parameters), std::string::npos);
  }
}

TEST_F(AdminRepositoryTest, RefusesInvalidNamesAndWritesNothing) {
  // 31 characters is one more than the longest name allowed. The others hold a slash, a space or a
  // leading dot, or are empty.
  const std::string kNames[] = {"../x", "..",    ".hidden", "a/b", "", std::string(31, 'a'),
                                "a b",  "/tmp/x"};
  for (const std::string& name : kNames) {
    SCOPED_TRACE("\"" + name + "\"");
    // A command that opens a repository must turn the name down as well as create does, and with
    // the same words.
    for (const auto& args :
         {Cheap({"create", name}), std::vector<std::string>{"user", "list", name}}) {
      SCOPED_TRACE(Describe(args));
      ExpectResult({args, {}, 1, "", "", "invalid repository name"}, Admin(args));
    }
  }
  // Where "../x" and "/tmp/x" would end up if the name were used as a path.
  EXPECT_FALSE(std::filesystem::exists(home() + "/../x.db"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/x.db"));
  // The folder may not have been made at all, since no create got that far.
  EXPECT_TRUE(!std::filesystem::exists(home()) || std::filesystem::is_empty(home()));
}

// The longest name is allowed; the limit is not off by one.
TEST_F(AdminRepositoryTest, AcceptsEveryNameCharacter) {
  // Two dots inside a name are fine, unlike ".." alone or a dot in front.
  const std::string kNames[] = {std::string(30, 'z'), "A-Z_a-z.0-9", "x..y"};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    // Wrenfold takes names of 29 characters.
    std::string warning = name.size() < 30 ? ""
                                           : "cawvadmin: warning: the repository name has 30"
                                             " characters; Wrenfold takes at most 29, so it cannot"
                                             " check sign-ons to it\n";
    ExpectResult({{}, {}, 0, CreatedText(name, RepositoryFile(name)), warning},
                 Admin(Cheap({"create", name})));
    // Opens each one again by the same name, so it was not just accepted but can be found.
    ExpectResult({{}, {}, 0, "(none)\n"}, Admin({"user", "list", name}));
  }
}

// Every command opens the repository before it does anything else, so none
// of them asks for a password or makes a file for a repository that is not there.
TEST_F(AdminRepositoryTest, EveryCommandReportsAnUnknownRepository) {
  // Gives the folder a repository, so that the missing name is the reason for each failure and not
  // a missing folder.
  CreateRepository("demo");
  const std::vector<std::vector<std::string>> kCommands = {
      {"user", "add", "nope", "alice"},
      {"user", "add", "nope", "alice", "--password-stdin"},
      {"user", "passwd", "nope", "alice"},
      {"user", "remove", "nope", "alice"},
      {"user", "list", "nope"},
      {"class", "add", "nope", "Host"},
      {"class", "list", "nope"},
      {"status", "add", "nope", "Running", "3"},
      {"status", "list", "nope"},
      {"object", "add", "nope", "Host", "host1"},
      {"object", "show", "nope", "Host", "host1"},
      {"object", "list", "nope"},
      {"object", "history", "nope", "Host", "host1"},
      {"--json", "object", "list", "nope"},
  };
  for (const auto& args : kCommands) {
    SCOPED_TRACE(Describe(args));
    // A password is offered on standard input to all the commands, and the answer must be the same
    // whether or not they would read one.
    ExpectResult({args, {}, 1, "", "", "no repository named \"nope\""},
                 AdminWithoutTerminal(args, "Unknown-Repo-Password\n"));
  }
  // Opening a database can create an empty file where none exists; this makes sure that no command
  // did.
  EXPECT_FALSE(std::filesystem::exists(RepositoryFile("nope")));
}

// --home decides for one run where the repositories are.
TEST_F(AdminRepositoryTest, HomeOptionOverridesTheEnvironment) {
  // A folder beside the usual one, which the create below makes itself.
  const std::string other = home() + "-other";
  // The option is given once before the command and once after it. The last step leaves it out, so
  // it looks in the usual folder, where no "demo" was ever made.
  RunSteps({
      {Cheap({"--home", other, "create", "demo"}), {}, 0, CreatedText("demo", other + "/demo.db")},
      {{"user", "list", "demo", "--home", other}, {}, 0, "(none)\n"},
      {{"user", "list", "demo"}, {}, 1, "", "", "no repository named \"demo\""},
  });
  EXPECT_TRUE(std::filesystem::exists(other + "/demo.db"));
}

}  // namespace
}  // namespace cawv::test
