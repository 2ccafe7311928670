// The admin side: what LocalRepository accepts, refuses and keeps.
#include "local_repository.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "api_test_fixture.h"
#include "schema.h"
#include "sqlite_peek.h"
#include "support/process.h"

namespace cawv::test {
namespace {

using LocalRepositoryTest = ApiTest;

// Drives LocalRepository on real database files and checks the outcome through reopened
// repositories, raw SQL connections and sign-ons over the C interface. Most tests start from
// MakeDemo, and their expectations rest on its content: the user alice, the classes Disk and Host,
// four objects and three status texts. Refusals are expected as RepositoryError, and several tests
// then check that the refused call left nothing behind. Raw connections serve to read what the
// class does not show, such as password hashes, and to turn files into older or foreign ones. The
// helper here reduces a list to its names, so that content and order are compared in one step.
template <class Names>
std::vector<std::string> NamesOf(const Names& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

TEST_F(LocalRepositoryTest, CreateAndOpenFindTheRightFiles) {
  MakeDemo();
  // Creating a name that exists must fail rather than open or replace the file, and the user list
  // at the end shows that alice is still there.
  EXPECT_THROW(LocalRepository::Create(RepositoryHome(), "demo", kQuickCost), RepositoryError);
  EXPECT_THROW(LocalRepository::Open(RepositoryHome(), "other"), RepositoryError);
  EXPECT_THROW(LocalRepository::Create(RepositoryHome(), "../demo", kQuickCost), RepositoryError);
  EXPECT_THROW(LocalRepository::Open(RepositoryHome(), ".demo"), RepositoryError);
  EXPECT_NO_THROW(LocalRepository::Open(RepositoryHome(), "demo"));
  // The refused create left the first repository as it was.
  EXPECT_EQ(LocalRepository::Open(RepositoryHome(), "demo").ListUsers(),
            std::vector<std::string>{"alice"});
}

TEST_F(LocalRepositoryTest, WhatIsAddedSurvivesReopening) {
  // The repository MakeDemo returns is destroyed at the end of this statement, so everything
  // checked below has been read back from the file.
  MakeDemo();
  LocalRepository repo = LocalRepository::Open(RepositoryHome(), "demo");
  EXPECT_EQ(repo.ListUsers(), std::vector<std::string>{"alice"});
  EXPECT_EQ(repo.ListClasses(), (std::vector<std::string>{"Disk", "Host"}));
  // Without a class name the objects of all classes are listed, ordered by class first, so the
  // entry from Disk precedes those from Host.
  std::vector<ObjectInfo> all = repo.ListObjects();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].class_name, "Disk");
  EXPECT_EQ(NamesOf(repo.ListObjects("Host")),
            (std::vector<std::string>{"host1", "host2", "host3"}));
  // The order follows the numbers, not the alphabet: Running and Up both have 3, Stopped has 7.
  std::vector<StatusText> texts = repo.ListStatusTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "Running");
  EXPECT_EQ(texts[1].text, "Up");
  EXPECT_EQ(texts[2].text, "Stopped");
  EXPECT_EQ(texts[2].number, 7);
}

TEST_F(LocalRepositoryTest, DuplicatesAndUnknownsAreRefused) {
  LocalRepository repo = MakeDemo();
  // Each act fails for exactly one reason. The last row gives "Running" a new number, 4, and is
  // still refused: a text may stand for one number only, although several texts may share a
  // number.
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"user twice", [&] { repo.AddUser("alice", "other"); }},
      {"remove unknown user", [&] { repo.RemoveUser("bob"); }},
      {"password of unknown user", [&] { repo.SetPassword("bob", "pw"); }},
      {"class twice", [&] { repo.AddClass("Host"); }},
      {"object twice", [&] { repo.AddObject("Host", "host1"); }},
      {"object of unknown class", [&] { repo.AddObject("Printer", "p1"); }},
      {"get from unknown class", [&] { repo.GetObject("Printer", "host1"); }},
      {"get unknown object", [&] { repo.GetObject("Host", "host9"); }},
      {"list unknown class", [&] { repo.ListObjects("Printer"); }},
      {"history of unknown object", [&] { repo.History("Host", "host9"); }},
      {"history of unknown class", [&] { repo.History("Printer", "host1"); }},
      {"status text twice", [&] { repo.AddStatusText("Running", 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.act(), RepositoryError);
  }
  // Nothing of the refused calls was kept.
  EXPECT_EQ(repo.ListObjects().size(), 4u);
  EXPECT_EQ(repo.ListStatusTexts().size(), 3u);
  EXPECT_EQ(repo.ListClasses().size(), 2u);
  // The same object name in another class is a different object.
  EXPECT_NO_THROW(repo.AddObject("Disk", "host2"));
}

TEST_F(LocalRepositoryTest, TextLengthsAreLimited) {
  LocalRepository repo = MakeDemo();
  // User IDs, passwords and class names may have 1 to 127 characters, object names and status
  // texts 1 to 255. The rows test the longest accepted length, one more, and zero. The password
  // rows use a different user ID each, because a second user of the same name would be refused too
  // and hide the reason.
  struct Case {
    const char* what;
    std::size_t length;
    bool accepted;
    std::function<void(const std::string&)> act;
  } cases[] = {
      {"user ID", 127, true, [&](const std::string& t) { repo.AddUser(t, "pw"); }},
      {"user ID", 128, false, [&](const std::string& t) { repo.AddUser(t, "pw"); }},
      {"user ID", 0, false, [&](const std::string& t) { repo.AddUser(t, "pw"); }},
      {"password", 127, true, [&](const std::string& t) { repo.AddUser("p127", t); }},
      {"password", 128, false, [&](const std::string& t) { repo.AddUser("p128", t); }},
      {"password", 0, false, [&](const std::string& t) { repo.AddUser("p0", t); }},
      {"new password", 128, false, [&](const std::string& t) { repo.SetPassword("alice", t); }},
      {"class", 127, true, [&](const std::string& t) { repo.AddClass(t); }},
      {"class", 128, false, [&](const std::string& t) { repo.AddClass(t); }},
      {"class", 0, false, [&](const std::string& t) { repo.AddClass(t); }},
      {"object", 255, true, [&](const std::string& t) { repo.AddObject("Host", t); }},
      {"object", 256, false, [&](const std::string& t) { repo.AddObject("Host", t); }},
      {"object", 0, false, [&](const std::string& t) { repo.AddObject("Host", t); }},
      {"status text", 255, true, [&](const std::string& t) { repo.AddStatusText(t, 1); }},
      {"status text", 256, false, [&](const std::string& t) { repo.AddStatusText(t, 1); }},
      {"status text", 0, false, [&](const std::string& t) { repo.AddStatusText(t, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(c.length));
    std::string text(c.length, 'x');
    if (c.accepted) {
      EXPECT_NO_THROW(c.act(text));
    } else {
      EXPECT_THROW(c.act(text), RepositoryError);
    }
  }
  // The explicit length 3 keeps the null character in the string. Built from the bare literal it
  // would be just "a", which is a valid class name.
  EXPECT_THROW(repo.AddClass(std::string("a\0b", 3)), RepositoryError);
}

TEST_F(LocalRepositoryTest, UsersComeAndGo) {
  LocalRepository repo = MakeDemo();
  repo.AddUser("bob", "pw1");
  // User IDs differ by case, and the list is in byte order, which puts the capital B before the
  // small a. Removing bob must therefore leave Bob in place.
  repo.AddUser("Bob", "pw2");
  EXPECT_EQ(repo.ListUsers(), (std::vector<std::string>{"Bob", "alice", "bob"}));
  repo.RemoveUser("bob");
  EXPECT_EQ(repo.ListUsers(), (std::vector<std::string>{"Bob", "alice"}));
}

TEST_F(LocalRepositoryTest, ObjectsShowTheirStatusText) {
  LocalRepository repo = MakeDemo();
  repo.AddObject("Host", "web", 5, 7);
  // A status number without a text is accepted: 99 is stored, and the object then has no status
  // text at all instead of an empty one.
  repo.AddObject("Host", "db", 2, 99);
  ObjectInfo web = repo.GetObject("Host", "web");
  EXPECT_EQ(web.severity, 5);
  EXPECT_EQ(web.status_no, 7);
  EXPECT_EQ(web.status_text, "Stopped");
  // Adding an object is not an update, so nobody is named and no time is set until the first one.
  EXPECT_EQ(web.updated_by, "");
  EXPECT_EQ(web.updated_at, "");
  EXPECT_EQ(repo.GetObject("Host", "db").status_text, std::nullopt);
  // Two texts share 3; the first in order stands for it.
  EXPECT_EQ(repo.GetObject("Host", "host1").status_no, 0);
  repo.AddObject("Host", "app", 0, 3);
  EXPECT_EQ(repo.GetObject("Host", "app").status_text, "Running");
}

TEST_F(LocalRepositoryTest, PasswordsAreKeptOnlyAsHashesOfTheRepositoryCost) {
  MakeDemo();
  {
    // Open takes no cost, so the hashes made here must use the one stored at creation, which the
    // prefix below shows as m=8 and t=1.
    LocalRepository repo = LocalRepository::Open(RepositoryHome(), "demo");
    repo.AddUser("carol", "hunter2-plain");
    repo.SetPassword("alice", "changed-plain");
  }
  RawConnection raw(DatabasePath());
  ASSERT_TRUE(raw.ok());
  for (const char* user : {"alice", "carol"}) {
    SCOPED_TRACE(user);
    std::string hash =
        raw.Text(std::string("SELECT password_hash FROM users WHERE user_id = '") + user + "'");
    // The cost chosen at creation stays with the repository after reopening.
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << hash;
  }
  // Recent changes may still be in the write-ahead log. The checkpoint moves them into the main
  // file, which is the only one searched below.
  raw.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::string bytes = ReadFile(DatabasePath()).value_or("");
  ASSERT_FALSE(bytes.empty());
  // "secret" was alice's password until SetPassword replaced it, so the old one must not be in the
  // file either.
  for (const char* password : {"secret", "hunter2-plain", "changed-plain"}) {
    EXPECT_EQ(bytes.find(password), std::string::npos) << password;
  }
}

TEST_F(LocalRepositoryTest, CostOutsideTheHashLimitsIsRefused) {
  // Each pair has one value that is too low, the passes in the first and the memory in the second,
  // so both limits are tested separately.
  for (PasswordCost cost : {PasswordCost{0, 8192}, PasswordCost{1, 1024}}) {
    SCOPED_TRACE(std::to_string(cost.ops) + " passes, " + std::to_string(cost.memory) + " bytes");
    EXPECT_THROW(LocalRepository::Create(RepositoryHome(), "demo", cost), RepositoryError);
    // A file left by the first round would also make the second Create fail because the name
    // exists, and the memory limit would go untested.
    EXPECT_FALSE(ReadFile(DatabasePath()).has_value());  // nothing left behind
  }
}

TEST_F(LocalRepositoryTest, DefaultCostIsTwoPassesOf19MiB) {
  {
    // No cost is passed, so the default applies. The hash gives memory in KiB: 19 * 1024 = 19456.
    LocalRepository repo = LocalRepository::Create(RepositoryHome(), "demo");
    repo.AddUser("alice", "secret");
  }
  RawConnection raw(DatabasePath());
  EXPECT_EQ(raw.Text("SELECT password_hash FROM users").rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0),
            0u);
  Session session = SignOn();
  EXPECT_NE(session.repository, 0u);
  TNGWV_HANDLE other = 0;
  // The right password was accepted just before, so this refusal shows that the stored hash is
  // really compared.
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(session.kernel, "demo", &other, "alice", "wrong"),
            CAWV_E_SIGN_ON);
}

// Files of the older layouts: version 2 lacks the values before each change
// and the history of removed objects, version 1 also the index of status
// texts by number. The library writes them as they are; the admin side
// upgrades them, and changes written before show their values before from
// the change before them.
TEST_F(LocalRepositoryTest, AnOlderFileIsUsedAsItIsAndUpgradedByTheAdminSide) {
  // Makes an older file by taking the present layout back step by step, and sets user_version
  // along with it, since that number is what tells the layouts apart.
  const std::string kToVersion2 =
      "DROP INDEX history_by_time; DROP TABLE removed_history;"
      " ALTER TABLE history DROP COLUMN severity_before;"
      " ALTER TABLE history DROP COLUMN status_before; PRAGMA user_version = 2";
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::string name = "old" + std::to_string(version);
    MakeDemo(name);
    {
      RawConnection raw(Home() + "/" + name + ".db");
      ASSERT_EQ(raw.Exec(kToVersion2), SQLITE_OK);
      // Version 1 is reached by way of version 2: the statements above have run already, and only
      // the index is left to drop.
      if (version == 1) {
        ASSERT_EQ(raw.Exec("DROP INDEX status_texts_by_number; PRAGMA user_version = 1"),
                  SQLITE_OK);
      }
    }
    Session session = SignOn(name.c_str(), "alice", "secret", name.c_str());
    std::int32_t count = 0;
    ASSERT_EQ(Update(session.repository, "Host", "host1", 5, 7, &count), CAWV_OK);
    ASSERT_EQ(Update(session.repository, "Host", "host1", 2, std::nullopt, &count), CAWV_OK);
    // Two updates went through, yet the number is unchanged: signing on and writing must not
    // upgrade the file.
    EXPECT_EQ(RawConnection(Home() + "/" + name + ".db").Text("PRAGMA user_version"),
              std::to_string(version));

    // Open does the upgrade, while the session made before it stays connected.
    LocalRepository repo = LocalRepository::Open(RepositoryHome(), name);
    EXPECT_EQ(repo.GetObject("Host", "host1").status_text, "Stopped");
    RawConnection raw(Home() + "/" + name + ".db");
    EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(raw.Text("SELECT count(*) FROM sqlite_master WHERE name IN"
                       " ('status_texts_by_number', 'history_by_time', 'removed_history')"),
              "3");
    // The connection from before the upgrade must now record the values before its change as well.
    ASSERT_EQ(Update(session.repository, "Host", "host1", 4, 3, &count), CAWV_OK);
    std::vector<ChangeEntry> changes = repo.Changes({});
    // The object went through severity and status 5/7, then 2/7, then 4/3. Newest first, the
    // values before are therefore 2/7 and 5/7. The oldest entry has no change before it to take
    // them from, so they stay unknown rather than 0.
    ASSERT_EQ(changes.size(), 3u);
    // Newest first: written after the upgrade, from the second, unknown.
    EXPECT_EQ(changes[0].severity_before, 2);
    EXPECT_EQ(changes[0].status_before, 7);
    EXPECT_EQ(changes[1].severity_before, 5);
    EXPECT_EQ(changes[1].status_before, 7);
    EXPECT_EQ(changes[2].severity_before, std::nullopt);
    EXPECT_EQ(changes[2].status_before, std::nullopt);
  }
}

TEST_F(LocalRepositoryTest, FilesThatAreNoRepositoryAreRefused) {
  MakeDemo();
  {
    RawConnection raw(DatabasePath());
    // One above the present version stands for a file with a newer layout, which must be refused
    // and not used as if it were known.
    ASSERT_EQ(raw.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)), SQLITE_OK);
  }
  EXPECT_THROW(LocalRepository::Open(RepositoryHome(), "demo"), RepositoryError);
  // The temporary stream is closed at the end of the statement, so the text is on disk before Open
  // reads it.
  std::ofstream(Home() + "/junk.db") << "this is not a database file, but it is long enough";
  EXPECT_THROW(LocalRepository::Open(RepositoryHome(), "junk"), RepositoryError);

  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  for (const char* name : {"demo", "junk"}) {
    SCOPED_TRACE(name);
    TNGWV_HANDLE repository = 0;
    // Both files exist, so the C interface reports a storage error, and the handle stays 0.
    EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, name, &repository, "alice", "secret"),
              CAWV_E_STORAGE);
    EXPECT_EQ(repository, 0u);
  }
}

}  // namespace
}  // namespace cawv::test
