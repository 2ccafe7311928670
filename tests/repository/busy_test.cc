// Another writer holds the repository: the update waits, gives up with 29
// and tells the engine's reason; once the writer is gone it goes through.
#include <chrono>
#include <string>

#include "api_test_fixture.h"
#include "sqlite_peek.h"

namespace cawv::test {
namespace {

using BusyTest = ApiTest;

TEST_F(BusyTest, AHeldWriteLockGivesBusyUntilReleased) {
  LocalRepository repo = MakeDemo();
  Session session = SignOn();
  RawConnection writer(DatabasePath());
  ASSERT_TRUE(writer.ok());
  ASSERT_EQ(writer.Exec("BEGIN IMMEDIATE"), SQLITE_OK);

  std::int32_t count = 42;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_BUSY);
  std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited.count(), 1.0) << "the busy timeout was not waited out";
  EXPECT_EQ(count, 42);

  char text[256];  // the native message
  std::int32_t number = 0;
  ASSERT_EQ(TNGWV_Repository_GetNativeError(session.repository, text, sizeof text, &number),
            CAWV_OK);
  EXPECT_STREQ(text, "database is locked");
  EXPECT_EQ(number, 5);

  // Readers are not held up by the writer.
  std::int32_t status = 0;
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Stopped", &status, 1), CAWV_OK);

  ASSERT_EQ(writer.Exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(repo.GetObject("Host", "host1").severity, 5);
  EXPECT_EQ(repo.History("Host", "host1").size(), 1u);
}

}  // namespace
}  // namespace cawv::test
