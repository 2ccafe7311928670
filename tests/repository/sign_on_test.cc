// Connecting and signing on: who gets in, and what every refusal leaves.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using SignOnTest = ApiTest;

// Exercises connecting and signing on through the C calls. Repositories and users are prepared
// with LocalRepository, a kernel is started, and each attempt is judged by its return code and by
// what it leaves in the repository handle. The refusals cover passwords, users, repository names,
// text lengths and kernel handles. The last test measures time instead: a refusal must not reveal
// by its speed whether the user exists.
TEST_F(SignOnTest, TheRightPasswordSignsOn) {
  MakeDemo();
  Session session = SignOn();
  EXPECT_NE(session.repository, 0u);
  EXPECT_NE(session.repository, session.kernel);
  std::int32_t count = 0;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 2, std::nullopt, &count), CAWV_OK);
  // The update call names no user, so the name stored here can come only from the sign-on behind
  // the session.
  EXPECT_EQ(LocalRepository::Open(RepositoryHome(), "demo").GetObject("Host", "host1").updated_by,
            "alice");
}

TEST_F(SignOnTest, RefusalsLeaveTheHandleAsItWas) {
  MakeDemo();
  // Files that a careless name would reach.
  std::ofstream(Home() + "/.hidden.db") << "";
  // The target of the "../x" case below: with .db added, that name would climb out of the home to
  // this file.
  std::ofstream(dir_.Join("x.db")) << "";
  // Three kinds of refusal are kept apart. A wrong user or password gives one shared code, a name
  // that leads to no repository another, and a name that is too long a third. Case and trailing
  // blanks count, so "Secret" and "secret " are both wrong.
  struct Case {
    const char* repository;
    const char* user;
    const char* password;
    std::int32_t expected;
  } cases[] = {
      {"demo", "bob", "secret", CAWV_E_SIGN_ON},
      {"demo", "alice", "wrong", CAWV_E_SIGN_ON},
      {"demo", "alice", "Secret", CAWV_E_SIGN_ON},
      {"demo", "alice", "secret ", CAWV_E_SIGN_ON},
      {"demo", "alice", "", CAWV_E_SIGN_ON},
      {"demo", "Alice", "secret", CAWV_E_SIGN_ON},
      {"demo", "", "", CAWV_E_SIGN_ON},
      {"Demo", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"nosuch", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"../x", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"a/b", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {".hidden", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"demo.db", "alice", "secret", CAWV_E_NO_REPOSITORY},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "alice", "secret", CAWV_E_TEXT_TOO_LONG},
  };
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.repository) + " " + c.user + " \"" + c.password + "\"");
    // Starting from 0 alone could not tell an untouched handle from one that was cleared; 77 can.
    for (TNGWV_HANDLE before : {0u, 77u}) {
      TNGWV_HANDLE repository = before;
      EXPECT_EQ(
          TNGWV_Repository_ConnectAndSignOn(kernel, c.repository, &repository, c.user, c.password),
          c.expected);
      EXPECT_EQ(repository, before);
    }
  }
  // One character over the 127 that LongestTextsAreAccepted signs on with. The user u... does not
  // exist and alice's password is wrong, yet both calls must report the length and not a failed
  // sign-on.
  std::string long_user(128, 'u');
  std::string long_password(128, 'p');
  TNGWV_HANDLE repository = 0;
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, long_user.c_str(), "x"),
            CAWV_E_TEXT_TOO_LONG);
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice",
                                              long_password.c_str()),
            CAWV_E_TEXT_TOO_LONG);
  EXPECT_EQ(repository, 0u);
}

TEST_F(SignOnTest, LongestTextsAreAccepted) {
  std::string name(30, 'r');
  std::string user(127, 'u');
  std::string password(127, 'p');
  // The quick cost keeps the hashing short, as only the lengths matter here.
  LocalRepository repo = LocalRepository::Create(RepositoryHome(), name, kQuickCost);
  repo.AddUser(user, password);
  Session session = SignOn(name.c_str(), user.c_str(), password.c_str());
  EXPECT_NE(session.repository, 0u);
}

TEST_F(SignOnTest, AKernelContextMustBeLive) {
  MakeDemo();
  TNGWV_HANDLE kernel = 0;
  TNGWV_HANDLE stopped = 0;
  TNGWV_HANDLE criteria = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("live", &kernel, 0), CAWV_OK);
  ASSERT_EQ(TNGWV_Kernel_Start("stopped", &stopped, 0), CAWV_OK);
  // Stop is given the address of the handle and may change it, so the old number is copied first.
  TNGWV_HANDLE stopped_value = stopped;
  ASSERT_EQ(TNGWV_Kernel_Stop(&stopped), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  // Four ways to be wrong: zero, a made-up number, a kernel already stopped, and a live handle of
  // another kind. The criteria handle shows that being live is not enough.
  for (TNGWV_HANDLE bad : {0u, 999u, stopped_value, criteria}) {
    SCOPED_TRACE("kernel handle " + std::to_string(bad));
    TNGWV_HANDLE repository = 0;
    EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(bad, "demo", &repository, "alice", "secret"),
              CAWV_E_BAD_HANDLE);
    EXPECT_EQ(repository, 0u);
  }
}

TEST_F(SignOnTest, PasswordChangesAndRemovalsTakeEffect) {
  // This stays open during the sign-ons, so the library must see changes made through another
  // connection that has not been closed.
  LocalRepository repo = MakeDemo();
  repo.AddUser("bob", "first");
  repo.SetPassword("bob", "second");
  repo.AddUser("carol", "gone");
  repo.RemoveUser("carol");
  struct Case {
    const char* user;
    const char* password;
    std::int32_t expected;
  } cases[] = {
      {"bob", "first", CAWV_E_SIGN_ON},
      {"bob", "second", CAWV_OK},
      {"carol", "gone", CAWV_E_SIGN_ON},
  };
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    TNGWV_HANDLE repository = 0;
    EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, c.user, c.password),
              c.expected);
    // A handle is given out exactly when the sign-on succeeds.
    EXPECT_EQ(repository != 0, c.expected == CAWV_OK);
  }
}

// Seconds of the quickest of a few sign-on attempts.
double QuickestSignOn(TNGWV_HANDLE kernel, const char* user, const char* password) {
  // Higher than any real attempt, so the first one always replaces it.
  double quickest = 1e9;
  // Other work on the machine can only make an attempt slower, so the minimum of three is the
  // closest to the true cost.
  for (int i = 0; i < 3; ++i) {
    TNGWV_HANDLE repository = 0;
    // A steady clock does not jump when the system time is set.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, user, password),
              CAWV_E_SIGN_ON);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    quickest = std::min(quickest, took.count());
  }
  return quickest;
}

TEST_F(SignOnTest, AnUnknownUserCostsAPasswordCheck) {
  // With the default cost a check takes tens of milliseconds; skipping it
  // for an unknown user would make that refusal a thousand times quicker.
  {
    // Leaves out the quick cost used elsewhere: the check must take long enough to stand out from
    // the rest of the call.
    LocalRepository repo = LocalRepository::Create(RepositoryHome(), "demo");
    repo.AddUser("alice", "secret");
  }
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  double wrong_password = QuickestSignOn(kernel, "alice", "wrong");
  double unknown_user = QuickestSignOn(kernel, "mallory", "wrong");
  // The factor of 4 leaves room for noise. If a wrong password takes 40 ms, an unknown user must
  // take more than 10 ms, which a refusal without hashing would not reach.
  EXPECT_GT(unknown_user, wrong_password / 4)
      << "unknown user " << unknown_user << " s, wrong password " << wrong_password << " s";
}

}  // namespace
}  // namespace cawv::test
