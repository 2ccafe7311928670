// A new password cost reaches each stored hash at that user's next
// successful sign-on, and only then.
#include <string>

#include "api_test_fixture.h"
#include "sqlite_peek.h"

namespace cawv::test {
namespace {

using RehashTest = ApiTest;

// Follows stored password hashes while the cost of a repository changes. Users are added at one
// cost, the cost is set to another, and sign-ons then go through the C calls while a second, raw
// SQLite connection reads the hash column before and after. The parameters at the head of each
// hash tell which cost it was made with. The last test does the same for the hash kept in the
// settings for unknown users, which changes with the cost itself and not with a sign-on.
constexpr std::size_t kMiB = 1u << 20;

// How libsodium writes a cost at the head of an argon2id hash.
std::string HashPrefix(const PasswordCost& cost) {
  // The cost holds bytes but the hash text holds KiB, hence the division: 3 passes over 1 MiB give
  // $argon2id$v=19$m=1024,t=3,p=1$. The closing $ ends the parameters, so a longer number cannot
  // match by its first digits.
  return "$argon2id$v=19$m=" + std::to_string(cost.memory / 1024) +
         ",t=" + std::to_string(cost.ops) + ",p=1$";
}

bool HasPrefix(const std::string& text, const std::string& prefix) {
  // compare stops at the end of a shorter text and then reports a difference, so the "(none)" of a
  // failed query counts as no match.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Makes one whole visit with a kernel of its own, so that no handle outlives the call. Only a
// successful sign-on has a connection to close; the result goes back to the caller either way.
std::int32_t ConnectAndSignOn(const char* repository, const char* user, const char* password) {
  TNGWV_HANDLE kernel = 0;
  TNGWV_HANDLE connection = 0;
  EXPECT_EQ(TNGWV_Kernel_Start("rehash", &kernel, 0), CAWV_OK);
  std::int32_t rc =
      TNGWV_Repository_ConnectAndSignOn(kernel, repository, &connection, user, password);
  if (rc == CAWV_OK) {
    EXPECT_EQ(TNGWV_Repository_Disconnect(&connection), CAWV_OK);
  }
  EXPECT_EQ(TNGWV_Kernel_Stop(&kernel), CAWV_OK);
  return rc;
}

TEST_F(RehashTest, ASignOnMovesTheHashToTheCurrentCost) {
  struct Case {
    const char* name;
    PasswordCost before;
    PasswordCost after;
  };
  // The cost moves in both directions. The last case drops from 3 passes over 2 MiB to 1 pass over
  // 1 MiB, so a hash must follow a lower cost too, not just a higher one.
  const Case cases[] = {
      {"more passes", {1, 1 * kMiB}, {3, 1 * kMiB}},
      {"more memory", {1, 1 * kMiB}, {1, 2 * kMiB}},
      {"both", {1, 1 * kMiB}, {2, 2 * kMiB}},
      {"cheaper", {3, 2 * kMiB}, {1, 1 * kMiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the case's index, giving r0 to r3, so no case
    // meets the users of another.
    const std::string repository = std::string("r") + std::to_string(&c - cases);
    {
      LocalRepository repo = LocalRepository::Create(RepositoryHome(), repository, c.before);
      repo.AddUser("alice", "secret");
      repo.AddUser("bob", "hunter2");
      // The order matters: alice and bob are stored before this call and keep the old cost, which
      // is the starting point of the test.
      repo.SetCost(c.after);
      // Added at the new cost already.
      repo.AddUser("carol", "carol-pw");
    }
    RawConnection db(DatabasePath(repository));
    ASSERT_TRUE(db.ok());
    // Runs the query anew at each call, so it sees what the latest sign-on wrote.
    auto hash_of = [&db](const char* user) {
      return db.Text(std::string("SELECT password_hash FROM users WHERE user_id = '") + user + "'");
    };
    const std::string alice_before = hash_of("alice");
    const std::string bob_before = hash_of("bob");
    const std::string carol_before = hash_of("carol");
    EXPECT_TRUE(HasPrefix(alice_before, HashPrefix(c.before))) << alice_before;
    EXPECT_TRUE(HasPrefix(carol_before, HashPrefix(c.after))) << carol_before;

    // A wrong password changes nothing.
    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "alice", "wrong"), CAWV_E_SIGN_ON);
    EXPECT_EQ(hash_of("alice"), alice_before);

    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "alice", "secret"), CAWV_OK);
    const std::string alice_after = hash_of("alice");
    EXPECT_TRUE(HasPrefix(alice_after, HashPrefix(c.after))) << alice_after;
    // Nobody else's hash moves with it.
    EXPECT_EQ(hash_of("bob"), bob_before);

    // A hash at the current cost is left as it is, byte for byte.
    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "carol", "carol-pw"), CAWV_OK);
    // Each argon2id hash is made with a random salt, so even a rewrite at the same cost would
    // change these bytes.
    EXPECT_EQ(hash_of("carol"), carol_before);
    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "alice", "secret"), CAWV_OK);
    EXPECT_EQ(hash_of("alice"), alice_after);

    // The new hash is of the same password.
    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "alice", "wrong"), CAWV_E_SIGN_ON);
    // The first right password from bob himself is what moves his hash.
    EXPECT_EQ(ConnectAndSignOn(repository.c_str(), "bob", "hunter2"), CAWV_OK);
    EXPECT_TRUE(HasPrefix(hash_of("bob"), HashPrefix(c.after))) << hash_of("bob");
  }
}

TEST_F(RehashTest, TheUnknownUserHashFollowsTheCost) {
  const PasswordCost kBefore{1, 1 * kMiB};
  const PasswordCost kAfter{2, 2 * kMiB};
  const std::string kQuery = "SELECT value FROM settings WHERE key = 'unknown_user_hash'";
  LocalRepository repo = LocalRepository::Create(RepositoryHome(), "demo", kBefore);
  repo.AddUser("alice", "secret");
  RawConnection db(DatabasePath());
  ASSERT_TRUE(db.ok());
  const std::string before = db.Text(kQuery);
  EXPECT_TRUE(HasPrefix(before, HashPrefix(kBefore))) << before;

  // No sign-on lies between the two reads, so the setting must be rewritten by this call.
  repo.SetCost(kAfter);
  const std::string after = db.Text(kQuery);
  EXPECT_TRUE(HasPrefix(after, HashPrefix(kAfter))) << after;
  EXPECT_EQ(db.Text("SELECT value FROM settings WHERE key = 'password_ops'"), "2");
  // The setting keeps bytes, 2097152 here, unlike the 2048 KiB in the hash text.
  EXPECT_EQ(db.Text("SELECT value FROM settings WHERE key = 'password_memory'"),
            std::to_string(2 * kMiB));
  // An unknown user is still refused as a wrong password is.
  EXPECT_EQ(ConnectAndSignOn("demo", "mallory", "secret"), CAWV_E_SIGN_ON);
  // Refusing an unknown user reads this setting at most; it must not replace it.
  EXPECT_EQ(db.Text(kQuery), after);
}

}  // namespace
}  // namespace cawv::test
