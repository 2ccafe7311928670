// A fresh repository directory and a freshly reset client library for each
// test, with the demonstration content most tests work on.
#ifndef CAWV_TESTS_REPOSITORY_API_TEST_FIXTURE_H_
#define CAWV_TESTS_REPOSITORY_API_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cawvapi.h"
#include "local_repository.h"
#include "support/temp_dir.h"

namespace cawv::test {

// The smallest argon2id cost libsodium accepts, so that a sign-on is quick.
inline const PasswordCost kQuickCost{1, 8192};

struct Session {
  TNGWV_HANDLE kernel = 0;
  TNGWV_HANDLE repository = 0;
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The repository directory, $CAWVAPI_HOME.
  std::string Home() const { return dir_.Join("home"); }
  std::string DatabasePath(const std::string& name = "demo") const {
    return Home() + "/" + name + ".db";
  }

  // Repository `name`: user alice with password "secret"; class Host with
  // host1..host3 and class Disk with host1; status texts Running = 3,
  // Stopped = 7 and Up = 3.
  LocalRepository MakeDemo(const std::string& name = "demo");

  // Sets (or with null unsets) a testing aid and resets the library, as a
  // new process would start.
  void SetAid(const char* variable, const char* value);

  // Starts a kernel context and signs on; fails the test when it cannot.
  Session SignOn(const char* repository = "demo", const char* user = "alice",
                 const char* password = "secret", const char* context = "test");

  // Updates the objects of `class_name` named `object_name` (all of them
  // when null) through a criteria set and a property list of its own.
  std::int32_t Update(TNGWV_HANDLE repository, const char* class_name, const char* object_name,
                      std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                      std::int32_t* count);

  TempDir dir_;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_REPOSITORY_API_TEST_FIXTURE_H_
