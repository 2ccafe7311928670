// CAWVAPI_FAULTS: which calls it picks, what a scripted call does and does
// not do, and how a malformed script is refused.
#include <string>
#include <vector>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using FaultsTest = ApiTest;

// Clearing handle 0 really returns CAWV_E_BAD_HANDLE, so every other
// result of these calls comes from the script.
std::vector<std::int32_t> FiveClears() {
  std::vector<std::int32_t> results;
  // The calls run one after the other, so the element at index i is the result of call i + 1, the
  // number a script refers to.
  for (int i = 0; i < 5; ++i) results.push_back(TNGWV_ObjectCriteria_Clear(0));
  return results;
}

// An entry reads operation:calls=result, where the calls are one number, a range, an open range or
// *. In "2-3=-5" the second and third calls return -5 and the others the real 2. Where entries
// overlap, the earlier one wins: "1=11" then "1-2=12" gives 11, 12. An entry for another operation
// leaves these calls alone.
TEST_F(FaultsTest, CallsAreCountedAndPicked) {
  struct Case {
    const char* faults;
    // The smallest 32-bit number is written as -2147483647 - 1 in the last row because 2147483648
    // by itself does not fit an int.
    std::vector<std::int32_t> results;
  } cases[] = {
      {"", {2, 2, 2, 2, 2}},
      {"ObjectCriteria_Clear:2=7", {2, 7, 2, 2, 2}},
      {"TNGWV_ObjectCriteria_Clear:2-3=-5", {2, -5, -5, 2, 2}},
      {"ObjectCriteria_Clear:4-=0", {2, 2, 2, 0, 0}},
      {"ObjectCriteria_Clear:*=29", {29, 29, 29, 29, 29}},
      {"ObjectCriteria_Clear:3-3=+4", {2, 2, 4, 2, 2}},
      {"ObjectCriteria_Clear:1=11,ObjectCriteria_Clear:1-2=12", {11, 12, 2, 2, 2}},
      {"Kernel_Start:1-=5,ObjectCriteria_Clear:5=2147483647", {2, 2, 2, 2, 2147483647}},
      {"ObjectCriteria_Clear:1=-2147483648", {-2147483647 - 1, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CAWVAPI_FAULTS=") + c.faults);
    // Setting a new script starts the count afresh: every row expects its five calls to be numbers
    // 1 to 5, although earlier rows have made calls already.
    SetAid("CAWVAPI_FAULTS", c.faults);
    EXPECT_EQ(FiveClears(), c.results);
  }
}

TEST_F(FaultsTest, AScriptedCallIsNotCarriedOut) {
  LocalRepository repo = MakeDemo();
  // Only the first call of each operation is scripted, so the Kernel_Start made by SignOn below is
  // a real one.
  SetAid("CAWVAPI_FAULTS", "Kernel_Start:1=0,Object_Update:1=0,StatusText_GetStatusNumber:1=0");
  TNGWV_HANDLE kernel = 0;
  EXPECT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  EXPECT_EQ(kernel, 0u);       // no handle without :handle
  Session session = SignOn();  // the context name was not taken
  // The outputs start at -1, a value that shows whether a call reporting success has stored
  // anything.
  std::int32_t number = -1;
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Up", &number, 1), CAWV_OK);
  EXPECT_EQ(number, -1);
  std::int32_t count = -1;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(count, -1);
  // Read through the repository itself: the update reported success, but neither the severity nor
  // the history has changed.
  EXPECT_EQ(repo.GetObject("Host", "host1").severity, 0);
  EXPECT_TRUE(repo.History("Host", "host1").empty());
}

// With :handle a creating call returns its scripted failure and still gives out a handle, which
// lets a caller's clean-up after such a result be exercised.
TEST_F(FaultsTest, HandleMakesAFailingCreateHandOutAHandleAllTheSame) {
  MakeDemo();
  SetAid("CAWVAPI_FAULTS",
         "Kernel_Start:1=5:handle,Repository_ConnectAndSignOn:1=7:handle,"
         "ObjectCriteria_Allocate:1=4:handle,ObjectPropertyList_Allocate:1=13:handle");
  TNGWV_HANDLE kernel = 0, repository = 0, criteria = 0, list = 0;
  EXPECT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), 5);
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice", "wrong"), 7);
  EXPECT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), 4);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), 13);
  // These handles come from the usual counter, 1 to 4 in the order of the calls.
  EXPECT_EQ(kernel, 1u);
  EXPECT_EQ(repository, 2u);
  EXPECT_EQ(criteria, 3u);
  EXPECT_EQ(list, 4u);

  // Real handles of their kinds; the connection reaches no store.
  std::int32_t severity = 2, status = 3;
  EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 6, "host1", 0, 1), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &severity, 0), CAWV_OK);
  // The list was allocated for one entry and keeps that capacity despite its scripted result, so
  // the second Add finds it full.
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "status_no", 1, 4, &status, 0), CAWV_E_LIST_FULL);
  std::int32_t count = -1;
  // The handle is accepted as a connection, so the failure is one of storage and not of a bad
  // handle, and the count is left alone.
  EXPECT_EQ(TNGWV_Object_Update(repository, "Host", criteria, list, &count), CAWV_E_STORAGE);
  EXPECT_EQ(count, -1);
  char text[64];  // native error
  std::int32_t number = -1;
  EXPECT_EQ(TNGWV_Repository_GetNativeError(repository, text, sizeof text, &number), CAWV_OK);
  EXPECT_STREQ(text, "not connected");

  // Only the creating calls are scripted, so these are real releases, and each handle is good for
  // one.
  EXPECT_EQ(TNGWV_ObjectPropertyList_Free(&list), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectCriteria_Free(&criteria), CAWV_OK);
  EXPECT_EQ(TNGWV_Repository_Disconnect(&repository), CAWV_OK);
  EXPECT_EQ(TNGWV_Kernel_Stop(&kernel), CAWV_OK);
}

// With :out a scripted call writes the given number to its output, whether its result is success
// or failure.
TEST_F(FaultsTest, OutStoresThroughTheNumberOutput) {
  MakeDemo();
  SetAid("CAWVAPI_FAULTS",
         "StatusText_GetStatusNumber:1=0:out=3,Object_Update:1=29:out=5,"
         "Repository_GetNativeError:1=0:out=-9");
  Session session = SignOn();
  std::int32_t number = 0;
  // "nosuch" is never looked up: both the result and the 3 come from the script.
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "nosuch", &number, 1), CAWV_OK);
  EXPECT_EQ(number, 3);
  std::int32_t count = 0;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 4, std::nullopt, &count), CAWV_BUSY);
  EXPECT_EQ(count, 5);
  // Text put here beforehand shows that :out fills only the number and leaves the message buffer
  // as it was.
  char text[16] = "untouched";  // native error
  EXPECT_EQ(TNGWV_Repository_GetNativeError(session.repository, text, sizeof text, &number),
            CAWV_OK);
  EXPECT_EQ(number, -9);
  EXPECT_STREQ(text, "untouched");
  // The scripted update left the connection's native error as it was.
  EXPECT_EQ(TNGWV_Repository_GetNativeError(session.repository, text, sizeof text, &number),
            CAWV_OK);
  EXPECT_STREQ(text, "not an error");
  EXPECT_EQ(number, 0);
}

TEST_F(FaultsTest, AScriptedReleaseStillReleases) {
  MakeDemo();
  SetAid("CAWVAPI_FAULTS",
         "ObjectPropertyList_Free:*=21,ObjectCriteria_Free:*=22,Repository_Disconnect:*=23,"
         "Kernel_Stop:*=0");
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  // The releases set the variables to zero, so the numbers are copied first and used below to show
  // that the handles are dead.
  TNGWV_HANDLE old_criteria = criteria, old_list = list, old_repository = session.repository;
  // The scripted result replaces only the return value; the release itself is carried out and the
  // variable cleared.
  EXPECT_EQ(TNGWV_ObjectPropertyList_Free(&list), 21);
  EXPECT_EQ(TNGWV_ObjectCriteria_Free(&criteria), 22);
  EXPECT_EQ(TNGWV_Repository_Disconnect(&session.repository), 23);
  EXPECT_EQ(list, 0u);
  EXPECT_EQ(criteria, 0u);
  EXPECT_EQ(session.repository, 0u);
  // Scripted 0 on a release of a handle that is not there: still cleared.
  TNGWV_HANDLE bogus = 4711;
  EXPECT_EQ(TNGWV_Kernel_Stop(&bogus), CAWV_OK);
  EXPECT_EQ(bogus, 0u);
  EXPECT_EQ(TNGWV_Kernel_Stop(&session.kernel), CAWV_OK);
  // Every one of them is gone.
  std::int32_t number = 0;
  std::int32_t value = 1;
  EXPECT_EQ(TNGWV_ObjectCriteria_Clear(old_criteria), CAWV_E_BAD_HANDLE);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(old_list, "severity", 1, 4, &value, 0), CAWV_E_BAD_HANDLE);
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(old_repository, "Up", &number, 1), CAWV_E_BAD_HANDLE);
  TNGWV_HANDLE repository = 0;
  // The kernel's number was not copied. It is 1, being the first handle given out in this test.
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(1, "demo", &repository, "alice", "secret"),
            CAWV_E_BAD_HANDLE);
}

TEST_F(FaultsTest, AMalformedScriptRefusesEveryCall) {
  // Calls count from 1, so 0 is no call number, and a range may not run backwards. Results must
  // fit 32 signed bits: 2147483648 and -2147483649 lie one past either end. The suffix :handle
  // suits creating calls only, and a suffix may not be repeated.
  const char* malformed[] = {
      "Kernel_Start",
      "Kernel_Start:1",
      "Kernel_Start:=5",
      "Kernel_Start:0=5",
      "Kernel_Start:3-2=5",
      "Kernel_Start:-3=5",
      "Kernel_Start:a=5",
      "Kernel_Start:1-x=5",
      "Kernel_Start:1=",
      "Kernel_Start:1=x",
      "Kernel_Start:1=5x",
      "Kernel_Start:1=2147483648",
      "Kernel_Start:1=-2147483649",
      "Kernel_Start:1=5:",
      "Kernel_Start:1=5:bogus",
      "Kernel_Start:1=5:handle:handle",
      "Kernel_Start:1=5:out=3",
      "Object_Update:1=5:handle",
      "Kernel_Stop:1=5:handle",
      "Object_Update:1=5:out=",
      "Object_Update:1=5:out=1:out=2",
      "kernel_start:1=5",
      "TNGWV_TNGWV_Kernel_Start:1=5",
      "Nonsense:1=5",
      "Kernel_Start:1=5,",
      ",Kernel_Start:1=5",
      " Kernel_Start:1=5",
      "Kernel_Start: 1=5",
  };
  for (const char* faults : malformed) {
    SCOPED_TRACE(std::string("CAWVAPI_FAULTS=\"") + faults + "\"");
    SetAid("CAWVAPI_FAULTS", faults);
    // Capturing has to begin before the first call under the new script, or its message would be
    // missed.
    testing::internal::CaptureStderr();
    TNGWV_HANDLE kernel = 0;
    EXPECT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_E_INVALID_ARGUMENT);
    EXPECT_EQ(kernel, 0u);
    // Without a script this returns CAWV_E_BAD_HANDLE. A malformed script refuses it first, even
    // when its entry names another operation.
    EXPECT_EQ(TNGWV_ObjectCriteria_Clear(0), CAWV_E_INVALID_ARGUMENT);
    TNGWV_HANDLE held = 9;
    // A release refused because of the script still sets the caller's variable to zero.
    EXPECT_EQ(TNGWV_Kernel_Stop(&held), CAWV_E_INVALID_ARGUMENT);
    EXPECT_EQ(held, 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(err.rfind("cawvapi: CAWVAPI_FAULTS", 0), 0u) << err;
    // The first line break must be the last character: three refused calls, but a single message.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
  }
}

}  // namespace
}  // namespace cawv::test
