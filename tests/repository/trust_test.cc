// Which repository files are trusted: nothing that anyone outside the
// owner and the group may have written, and no links in place of the files.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using TrustTest = ApiTest;

// Tries repositories whose files or folder have doubtful permissions, owners or links. Each case
// gets a fresh home with a good demonstration repository, changes one thing about it, and returns
// the exact refusal it expects or an empty text. The loop then asks twice: the C sign-on must
// answer with its code, and opening through LocalRepository must give that text. Some cases need
// root, since they hand files to another account. A last test checks that creation refuses a bad
// folder too.
constexpr uid_t kNobody = 65534;

std::string AccountName(uid_t uid) {
  // An account without an entry yields null here, and its number stands in for the name.
  struct passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

void Plant(const std::string& path, mode_t mode) {
  // O_EXCL makes the call fail if the file is already there, so a case cannot pass on a file that
  // something else left.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << path;
  // The mode given to open is cut by the umask: under 022, 0666 would become 0644 and the case
  // would test nothing. fchmod sets it exactly.
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

// What the library answers when signing on to `repository`.
std::int32_t Connect(const char* repository) {
  TNGWV_HANDLE kernel = 0;
  TNGWV_HANDLE handle = 0;
  EXPECT_EQ(TNGWV_Kernel_Start("trust", &kernel, 0), CAWV_OK);
  std::int32_t rc =
      TNGWV_Repository_ConnectAndSignOn(kernel, repository, &handle, "alice", "secret");
  // Only a successful sign-on leaves a connection to close.
  if (rc == CAWV_OK) TNGWV_Repository_Disconnect(&handle);
  TNGWV_Kernel_Stop(&kernel);
  return rc;
}

// Turns the outcome into a text that can be compared: the message of a RepositoryError, or
// "(opened)" when nothing was thrown.
std::string OpenFailure(const char* repository) {
  try {
    LocalRepository::Open(RepositoryHome(), repository);
  } catch (const RepositoryError& e) {
    return e.what();
  }
  return "(opened)";
}

struct Case {
  const char* what;
  // Set where spoil gives a file to another account with chown, which needs root; without root the
  // case is skipped.
  bool needs_root;
  // Spoils (or not) the demonstration repository in `home`; returns the
  // reason expected, or "" when it must still be used.
  std::function<std::string(const std::string& home)> spoil;
};

// The whole message is compared, so the path, mode and owner must be right as well as the reason.
// Mode 0777 on a home owned by root gives: refusing <home> (mode 0777, owner root): others may
// write to it.
std::string Refusal(const std::string& path, const char* mode, uid_t owner, const char* why) {
  return std::string("repository \"demo\": refusing ") + path + " (mode " + mode + ", owner " +
         AccountName(owner) + "): " + why;
}

TEST_F(TrustTest, FilesOthersMayHaveWrittenAreNoRepository) {
  // The effective user, because that is who owns the files this process creates.
  const uid_t me = geteuid();
  const Case cases[] = {
      {"home 0777", false,
       [me](const std::string& home) {
         chmod(home.c_str(), 0777);
         return Refusal(home, "0777", me, "others may write to it");
       }},
      {"home 1777, as /tmp", false,
       [me](const std::string& home) {
         // The sticky bit stops others from deleting files that are not theirs, but not from
         // adding new ones such as a -wal, so it does not excuse the folder.
         chmod(home.c_str(), 01777);
         return Refusal(home, "1777", me, "others may write to it");
       }},
      {"file 0666", false,
       [me](const std::string& home) {
         chmod((home + "/demo.db").c_str(), 0666);
         return Refusal(home + "/demo.db", "0666", me, "others may write to it");
       }},
      {"planted -wal 0666", false,
       [me](const std::string& home) {
         Plant(home + "/demo.db-wal", 0666);
         return Refusal(home + "/demo.db-wal", "0666", me, "others may write to it");
       }},
      {"-shm a link", false,
       [me](const std::string& home) {
         symlink("/dev/null", (home + "/demo.db-shm").c_str());
         // 0777 is the mode Linux reports for a link itself, so the check must look at the link
         // and not at what it points to.
         return Refusal(home + "/demo.db-shm", "0777", me, "it is a symbolic link");
       }},
      {"file a link to a good repository", false,
       [me](const std::string& home) {
         std::string elsewhere = home + "/../real.db";
         // The target is the intact repository, moved out of the home, so the link alone is the
         // reason for refusal.
         rename((home + "/demo.db").c_str(), elsewhere.c_str());
         symlink(elsewhere.c_str(), (home + "/demo.db").c_str());
         return Refusal(home + "/demo.db", "0777", me, "it is a symbolic link");
       }},
      {"planted -wal of another account", true,
       [](const std::string& home) {
         // With 0600 the permissions give no cause for complaint, which leaves the owner as the
         // only fault.
         Plant(home + "/demo.db-wal", 0600);
         chown((home + "/demo.db-wal").c_str(), kNobody, 0);
         return Refusal(home + "/demo.db-wal", "0600", kNobody,
                        "it belongs to neither the repository file's owner nor root");
       }},
      {"home of another account", true,
       [me](const std::string& home) {
         // The database file still belongs to root, who runs this case, so the new owner of the
         // folder matches none of the three accounts allowed.
         chown(home.c_str(), kNobody, 0);
         return Refusal(home, "0700", kNobody,
                        "it belongs to neither you, root nor the owner of the repository file");
       }},
      // What a careful user does is still used.
      {"home 0750, file 0640", false,
       [](const std::string& home) {
         chmod(home.c_str(), 0750);
         chmod((home + "/demo.db").c_str(), 0640);
         return std::string();
       }},
      {"home 2770, file 0660", false,
       [](const std::string& home) {
         // Group write is accepted on both the folder and the file; it is write access for others
         // that leads to refusal.
         chmod(home.c_str(), 02770);
         chmod((home + "/demo.db").c_str(), 0660);
         return std::string();
       }},
      {"-wal and -shm of the owner", false,
       [](const std::string& home) {
         // Both files are empty, so SQLite finds no changes in them to apply and the repository
         // still opens.
         Plant(home + "/demo.db-wal", 0600);
         Plant(home + "/demo.db-shm", 0600);
         return std::string();
       }},
      {"-wal of root beside a file of another account", true,
       [](const std::string& home) {
         // The -wal then belongs to root and the database does not: root is accepted beside
         // whoever owns the database file.
         chown((home + "/demo.db").c_str(), kNobody, 0);
         Plant(home + "/demo.db-wal", 0600);
         return std::string();
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && me != 0) continue;
    // A separate folder per case keeps one case's damage from the next. The index grows only for
    // cases that run, so skipped ones leave no gap in the numbers.
    std::string home = dir_.Join("case" + std::to_string(index++));
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // Has to come before MakeDemo, so that the repository is created in the folder that spoil is
    // about to change.
    setenv("CAWVAPI_HOME", home.c_str(), 1);
    MakeDemo();
    std::string reason = c.spoil(home);
    if (reason.empty()) {
      EXPECT_EQ(Connect("demo"), CAWV_OK);
      EXPECT_EQ(OpenFailure("demo"), "(opened)");
    } else {
      // The C side reports a refused file with the same code as a missing repository; the reason
      // is checked through the exception.
      EXPECT_EQ(Connect("demo"), CAWV_E_NO_REPOSITORY);
      EXPECT_EQ(OpenFailure("demo"), reason);
    }
  }
}

TEST_F(TrustTest, NothingIsCreatedInAFolderOthersMayWrite) {
  ASSERT_EQ(mkdir(Home().c_str(), 0700), 0);
  // Set apart from mkdir, whose mode is subject to the umask.
  ASSERT_EQ(chmod(Home().c_str(), 01777), 0);
  try {
    LocalRepository::Create(RepositoryHome(), "demo", kQuickCost);
    ADD_FAILURE() << "created";
  } catch (const RepositoryError& e) {
    EXPECT_EQ(std::string(e.what()), Refusal(Home(), "1777", geteuid(), "others may write to it"));
  }
  // The refusal must come before any file is made, so not even an empty database may remain.
  EXPECT_FALSE(access(DatabasePath().c_str(), F_OK) == 0);
}

}  // namespace
}  // namespace cawv::test
