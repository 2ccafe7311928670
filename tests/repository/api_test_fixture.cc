/*
 * Isolates the tests from one another by giving the library a home directory of the test's own and
 * resetting it before and after. A test creates its repository with MakeDemo, takes handles from
 * SignOn and passes the repository handle to Update. Failed set-up calls are recorded as test
 * failures, while Update hands back the code of the update itself for the test to judge.
 */
#include "api_test_fixture.h"

#include <stdlib.h>

#include <cstring>

#include "operations.h"

namespace cawv::test {

void ApiTest::SetUp() {
  setenv("CAWVAPI_HOME", Home().c_str(), 1);
  unsetenv("CAWVAPI_FAULTS");
  unsetenv("CAWVAPI_JOURNAL");
  ResetClientLibrary();
}

void ApiTest::TearDown() {
  // The environment belongs to the process, so an aid set through SetAid would otherwise outlive
  // its test.
  unsetenv("CAWVAPI_FAULTS");
  unsetenv("CAWVAPI_JOURNAL");
  ResetClientLibrary();  // closes the connections before the directory goes
}

LocalRepository ApiTest::MakeDemo(const std::string& name) {
  LocalRepository repo = LocalRepository::Create(RepositoryHome(), name, kQuickCost);
  repo.AddUser("alice", "secret");
  repo.AddClass("Host");
  repo.AddClass("Disk");
  for (const char* object : {"host1", "host2", "host3"}) repo.AddObject("Host", object);
  repo.AddObject("Disk", "host1");
  repo.AddStatusText("Running", 3);
  repo.AddStatusText("Stopped", 7);
  // Shares number 3 with Running: a number may have several texts.
  repo.AddStatusText("Up", 3);
  return repo;
}

void ApiTest::SetAid(const char* variable, const char* value) {
  if (value == nullptr) {
    unsetenv(variable);
  } else {
    setenv(variable, value, 1);
  }
  ResetClientLibrary();
}

Session ApiTest::SignOn(const char* repository, const char* user, const char* password,
                        const char* context) {
  Session session;
  // EXPECT, since gtest's ASSERT macros need a function returning void; after a failure the
  // session may still hold zero handles.
  EXPECT_EQ(TNGWV_Kernel_Start(context, &session.kernel, 0), CAWV_OK);
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(session.kernel, repository, &session.repository, user,
                                              password),
            CAWV_OK);
  return session;
}

std::int32_t ApiTest::Update(TNGWV_HANDLE repository, const char* class_name,
                             const char* object_name, std::optional<std::int32_t> severity,
                             std::optional<std::int32_t> status_no, std::int32_t* count) {
  TNGWV_HANDLE criteria = 0;
  TNGWV_HANDLE list = 0;
  EXPECT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  if (object_name != nullptr) {
    // The size counts the terminating zero, so "host1" gives 6.
    auto size = static_cast<std::int32_t>(std::strlen(object_name) + 1);
    EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, size, object_name, 0, 1), CAWV_OK);
  }
  EXPECT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 2), CAWV_OK);
  if (severity) {
    EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &*severity, 0), CAWV_OK);
  }
  if (status_no) {
    EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "status_no", 1, 4, &*status_no, 0), CAWV_OK);
  }
  // Kept until both sets are freed, so that a refused update releases them too.
  std::int32_t rc = TNGWV_Object_Update(repository, class_name, criteria, list, count);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Free(&list), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectCriteria_Free(&criteria), CAWV_OK);
  return rc;
}

}  // namespace cawv::test
