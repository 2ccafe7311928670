// Users and how their passwords come in.
#include <nlohmann/json.hpp>

#include "admin_runner.h"

namespace cawv::test {
namespace {

class AdminUserTest : public AdminTest {
 protected:
  // Each test expects to start without users: the first step below lists "(none)".
  void SetUp() override { CreateRepository("demo"); }
};

TEST_F(AdminUserTest, AddsListsChangesAndRemovesUsers) {
  // The steps build on each other, so their order matters. Bob is added before alice, yet the list
  // shows alice first. Refused steps must leave the users as they were, which the later lists
  // confirm. The last name has 128 characters and is refused for its length, not for its password.
  RunSteps({
      {{"user", "list", "demo"}, {}, 0, "(none)\n"},
      {{"--json", "user", "list", "demo"}, {}, 0, "[]\n"},
      {{"user", "add", "demo", "bob", "--password-stdin"},
       "bob-password-1\n",
       0,
       "added user bob\n"},
      {{"user", "add", "demo", "alice", "--password-stdin"},
       "alice-password-1\r\n",
       0,
       "added user alice\n"},
      {{"user", "add", "demo", "alice", "--password-stdin"},
       "alice-password-2\n",
       1,
       "",
       "",
       "user \"alice\" exists"},
      {{"user", "list", "demo"}, {}, 0, "USER\nalice\nbob\n"},
      {{"user", "passwd", "demo", "alice", "--password-stdin"},
       "alice-password-3\n",
       0,
       "changed the password of user alice\n"},
      {{"user", "passwd", "demo", "nobody", "--password-stdin"},
       "nobody-password\n",
       1,
       "",
       "",
       "no user \"nobody\""},
      {{"user", "remove", "demo", "nobody"}, {}, 1, "", "", "no user \"nobody\""},
      {{"--json", "user", "remove", "demo", "bob"},
       {},
       0,
       "{\n  \"ok\": true,\n  \"user\": \"bob\"\n}\n"},
      {{"user", "remove", "demo", "bob"}, {}, 1, "", "", "no user \"bob\""},
      {{"user", "list", "demo"}, {}, 0, "USER\nalice\n"},
      {{"user", "list", "demo", "--json"}, {}, 0, "[\n  \"alice\"\n]\n"},
      {{"user", "add", "demo", std::string(128, 'u'), "--password-stdin"},
       "long-user\n",
       1,
       "",
       "",
       "user ID"},
  });
}

// Only the first line counts, without its "\n" or "\r\n".
TEST_F(AdminUserTest, ReadsOneLineOfStandardInput) {
  // `warning` is looked at only when `err` is empty, since a refused password gives just the
  // error.
  struct Case {
    const char* name;
    std::string input;
    std::string err;  // empty: the user is added
    std::string warning = "";
  };
  const std::string kEmpty = "cawvadmin: password must not be empty\n";
  // The text stops where the user's name belongs; the loop adds the name and the line end. Its 127
  // fits only inputs of exactly that length.
  const std::string kLong =
      "cawvadmin: warning: the password has 127 characters; Calvorn2 takes at most 30, so it"
      " cannot sign on as ";
  // A "\r" is dropped only in front of "\n": 127 characters and "\r\n" pass, while 127 and a lone
  // "\r" count as 128 and are refused. The zero byte case passes its length, 8, because a plain
  // literal would end at "Sec".
  const Case cases[] = {
      {"plain", "secret-a\n", ""},
      {"no line end", "secret-b", ""},
      {"crlf", "secret-c\r\n", ""},
      {"two lines", "secret-d\nsecond line\n", ""},
      {"longest", std::string(127, 'x') + "\n", "", kLong},
      {"longest, crlf", std::string(127, 'y') + "\r\n", "", kLong},
      {"too long", std::string(128, 'z') + "\n",
       "cawvadmin: password must not be longer than 127 characters\n"},
      {"too long with a lone cr", std::string(127, 'w') + "\r",
       "cawvadmin: password must not be longer than 127 characters\n"},
      {"nothing", "", kEmpty},
      {"empty line", "\n", kEmpty},
      {"empty crlf line", "\r\n", kEmpty},
      {"empty first line", "\nsecret-e\n", kEmpty},
      {"zero byte", std::string("Sec\0ret\n", 8),
       "cawvadmin: password must not contain a zero byte\n"},
  };
  // The index also moves on for refused cases, so every case has a name of its own. The accepted
  // ones come first, as user0 to user5; the list is in name order, so an accepted user10 could
  // come before user2 and upset the expected text.
  int index = 0;
  std::string users = "USER\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = "user" + std::to_string(index++);
    std::string warning = c.warning.empty() ? "" : c.warning + user + "\n";
    ExpectResult({{},
                  {},
                  c.err.empty() ? 0 : 1,
                  c.err.empty() ? "added user " + user + "\n" : "",
                  c.err.empty() ? warning : c.err},
                 Admin({"user", "add", "demo", user, "--password-stdin"}, c.input));
    if (c.err.empty()) users += user + "\n";
    // The same input must be judged alike by `passwd`. A refused case has no user of its own, so
    // it borrows user0, which the first case must have added; otherwise the error would be about
    // the missing user instead of the password.
    ExpectResult(
        {{},
         {},
         c.err.empty() ? 0 : 1,
         c.err.empty() ? "changed the password of user " + user + "\n" : "",
         c.err.empty() ? warning : c.err},
        Admin({"user", "passwd", "demo", c.err.empty() ? user : "user0", "--password-stdin"},
              c.input));
  }
  // A refused `add` must not leave a user behind, which the checks in the loop alone would not
  // show.
  EXPECT_EQ(Admin({"user", "list", "demo"}).out, users);
}

// With neither a terminal nor --password-stdin there is no safe place to ask,
// and what stands on standard input is not taken.
TEST_F(AdminUserTest, WithoutTerminalRequiresPasswordStdin) {
  const std::string kNoTerminal =
      "cawvadmin: no terminal to ask for the password; use --password-stdin\n";
  struct Case {
    const char* command;
    std::string err;
  };
  // The order does not matter: `add` fails and creates no alice, so `passwd` finds no such user
  // either way.
  const Case cases[] = {
      {"add", kNoTerminal},
      // Said before there would be anything to ask.
      {"passwd", "cawvadmin: no user \"alice\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ExpectResult({{}, {}, 1, "", c.err},
                 AdminWithoutTerminal({"user", c.command, "demo", "alice"}, "Never-Taken-Pw\n"));
  }
  EXPECT_EQ(Admin({"user", "list", "demo"}).out, "(none)\n");
  // The text offered on standard input must not have ended up in a file either.
  EXPECT_TRUE(FilesContaining("Never-Taken-Pw").empty());
}

// Nothing the tool writes or stores shows a password in the clear.
TEST_F(AdminUserTest, NeverShowsOrStoresThePassword) {
  const std::string kPassword = "Marker-Pw-7f3a9c";
  // Successes and failures are both covered, in plain and JSON form, as error messages could
  // repeat the input too. The first command must come before the third and fourth, which need
  // alice to exist.
  const std::vector<std::vector<std::string>> kCommands = {
      {"user", "add", "demo", "alice", "--password-stdin"},
      {"--json", "user", "add", "demo", "bob", "--password-stdin"},
      {"user", "add", "demo", "alice", "--password-stdin"},  // fails: exists
      {"user", "passwd", "demo", "alice", "--password-stdin"},
      {"--json", "user", "passwd", "demo", "nobody", "--password-stdin"},  // fails: no user
      {"user", "add", "nope", "carol", "--password-stdin"},                // fails: no repository
  };
  for (const auto& args : kCommands) {
    SCOPED_TRACE(Describe(args));
    ProcessResult result = Admin(args, kPassword + "\n");
    EXPECT_EQ(result.out.find(kPassword), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kPassword), std::string::npos) << result.err;
  }
  // The loop does not check exit codes. This shows that both adds took effect, so the search below
  // runs after passwords were really taken in.
  EXPECT_EQ(Admin({"user", "list", "demo"}).out, "USER\nalice\nbob\n");
  // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
  // what was found.
  EXPECT_EQ(FilesContaining(kPassword), std::vector<std::string>{});
}

}  // namespace
}  // namespace cawv::test
