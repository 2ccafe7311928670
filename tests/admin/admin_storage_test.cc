// What cawvadmin says when the storage under a repository fails it: a full
// disk, a file system mounted read-only, an empty file in a repository's
// place. Each message names the cause, not the engine's account of it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "admin_runner.h"
#include "support/small_disk.h"

namespace cawv::test {
namespace {

namespace fs = std::filesystem;

class AdminStorageTest : public AdminTest {
 protected:
  // The repository directory on a file system of its own, with room for a
  // repository and a little more.
  void MountHome() { disk_ = std::make_unique<SmallDisk>(home(), 256 * 1024); }

  // demo: class Host with h1, user alice.
  void MakeDemo() {
    CreateRepository("demo");
    RunSteps({{{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
              {{"object", "add", "demo", "Host", "h1"}, {}, 0, "added object h1 of class Host\n"},
              {{"user", "add", "demo", "alice", "--password-stdin"},
               "secret\n",
               0,
               "added user alice\n"}});
  }

  std::unique_ptr<SmallDisk> disk_;  // destroyed before the work directory
};

const std::string kListed =
    "CLASS  NAME  SEVERITY          STATUS  UPDATED\n"
    "Host   h1    0 (Normal Green)  0       never\n";

TEST_F(AdminStorageTest, NamesAFullDisk) {
  MountHome();
  CAWV_REQUIRE_MOUNTED(*disk_);
  MakeDemo();
  const std::vector<Step> kRefused = {
      {{"object", "add", "demo", "Host", "h2"}, {}, 1, "", "", "disk full"},
      {{"user", "add", "demo", "bob", "--password-stdin"}, "pw\n", 1, "", "", "disk full"},
      {{"class", "add", "demo", "Printer"}, {}, 1, "", "", "disk full"},
  };

  // Nobody has it open: the engine cannot even make its -shm.
  ASSERT_TRUE(disk_->Fill());
  RunSteps(kRefused);
  disk_->Unfill();

  // Another connection holds the -wal and -shm: the write itself finds no
  // room.
  sqlite3* reader = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(RepositoryFile("demo").c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM objects", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(disk_->Fill());
  RunSteps(kRefused);
  sqlite3_close(reader);
  disk_->Unfill();

  // With room again, all is as before.
  RunSteps({{{"object", "list", "demo"}, {}, 0, kListed},
            {{"object", "add", "demo", "Host", "h2"}, {}, 0, "added object h2 of class Host\n"}});
}

TEST_F(AdminStorageTest, NamesAReadOnlyFileSystem) {
  MountHome();
  CAWV_REQUIRE_MOUNTED(*disk_);
  MakeDemo();
  ASSERT_TRUE(disk_->MakeReadOnly());
  const std::string kReadOnly =
      "cawvadmin: repository \"demo\": read-only file system: " + RepositoryFile("demo") +
      " is on a file system mounted read-only\n";
  RunSteps({
      {{"object", "add", "demo", "Host", "h2"}, {}, 1, "", kReadOnly},
      {{"user", "add", "demo", "bob", "--password-stdin"}, "pw\n", 1, "", kReadOnly},
      {{"object", "set", "demo", "Host", "h1", "--severity", "5"}, {}, 1, "", kReadOnly},
      // Reading still works.
      {{"object", "list", "demo"}, {}, 0, kListed},
  });
}

TEST_F(AdminStorageTest, NamesAnEmptyFile) {
  fs::create_directories(home());
  fs::permissions(home(), fs::perms::owner_all, fs::perm_options::replace);
  std::string path = WorkFile("repositories/demo.db", "");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string kEmpty = "cawvadmin: repository \"demo\": not a repository (empty file)\n";
  RunSteps({
      {{"info", "demo"}, {}, 1, "", kEmpty},
      {{"object", "list", "demo"}, {}, 1, "", kEmpty},
      {{"object", "add", "demo", "Host", "h1"}, {}, 1, "", kEmpty},
  });
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace cawv::test
