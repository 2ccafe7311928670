// What a tool learns from the library when the disk under a repository is
// full: the store failed (14), with "disk full" as the native error, never
// a refused sign-on or a missing repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api_test_fixture.h"
#include "cawvapi_codes.h"
#include "support/small_disk.h"

namespace cawv::test {
namespace {

class StorageTest : public ApiTest {
 protected:
  std::unique_ptr<SmallDisk> disk_;  // destroyed before the fixture's folder
};

std::string NativeError(TNGWV_HANDLE repository) {
  char text[256] = {};  // the native error's text
  std::int32_t number = 0;
  if (TNGWV_Repository_GetNativeError(repository, text, sizeof text, &number) != CAWV_OK) {
    return "(no native error)";
  }
  return text;
}

TEST_F(StorageTest, AFullDiskIsAFailedStore) {
  disk_ = std::make_unique<SmallDisk>(Home(), 256 * 1024);
  CAWV_REQUIRE_MOUNTED(*disk_);
  MakeDemo();

  // Nobody has it open, and the disk has no room for the engine's -shm: the
  // store failed, whatever the password.
  ASSERT_FALSE(std::filesystem::exists(DatabasePath() + "-shm"));
  ASSERT_TRUE(disk_->Fill());
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("full", &kernel, 0), CAWV_OK);
  for (const char* password : {"secret", "wrong"}) {
    SCOPED_TRACE(password);
    TNGWV_HANDLE repository = 0;
    EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice", password),
              CAWV_E_STORAGE);
    EXPECT_EQ(repository, 0u);
  }
  disk_->Unfill();

  // Signed on before the disk filled up: the update fails.
  Session session = SignOn();
  ASSERT_TRUE(disk_->Fill());
  std::int32_t count = -1;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_E_STORAGE);
  EXPECT_EQ(NativeError(session.repository), "disk full");

  // With room again, the same connection updates.
  disk_->Unfill();
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace cawv::test
