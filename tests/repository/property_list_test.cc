// Property lists: their room, what an Add accepts, and replacing a value.
#include <cstring>
#include <string>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using PropertyListTest = ApiTest;

// Checks a property list from its allocation to its effect on stored objects, through the
// library's C calls. A list is allocated with a fixed room, filled by adds that each copy in or
// refuse one named value, and then passed with criteria to an update. The first tests look at
// return codes alone. Two others sign on, run the update and read the object back through a
// separately opened repository, so they judge what was stored and not what the list claims to
// hold.
TEST_F(PropertyListTest, AllocateTakesRoomForZeroTo1024) {
  struct Case {
    std::int32_t count;
    std::int32_t expected;
  } cases[] = {
      {0, CAWV_OK},
      {1, CAWV_OK},
      {1024, CAWV_OK},
      {-1, CAWV_E_INVALID_ARGUMENT},
      {1025, CAWV_E_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    // Starting from 0 lets the check below tell both outcomes apart: a handle appears exactly when
    // the call succeeds, even for a count of 0.
    TNGWV_HANDLE list = 0;
    EXPECT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, c.count), c.expected);
    EXPECT_EQ(list != 0, c.expected == CAWV_OK);
    if (list != 0) {
      EXPECT_EQ(TNGWV_ObjectPropertyList_Free(&list), CAWV_OK);
    }
  }
}

TEST_F(PropertyListTest, AddChecksEveryArgument) {
  std::int32_t value = 4;
  // This name is unknown as well as too long, so the code expected for it shows that the length is
  // judged before the name is looked up.
  std::string long_property(65, 'p');
  struct Case {
    const char* what;
    const char* property;
    std::int32_t type;
    std::int32_t size;
    const void* value;
    std::int32_t flags;
    std::int32_t expected;
  } cases[] = {
      {"severity", "severity", 1, 4, &value, 0, CAWV_OK},
      {"status_no", "status_no", 1, 4, &value, 0, CAWV_OK},
      {"name", "name", 1, 4, &value, 0, CAWV_E_UNKNOWN_PROPERTY},
      {"capitals", "Severity", 1, 4, &value, 0, CAWV_E_UNKNOWN_PROPERTY},
      {"65-character property", long_property.c_str(), 1, 4, &value, 0, CAWV_E_TEXT_TOO_LONG},
      {"a text value", "severity", 0, 2, "5", 0, CAWV_E_BAD_VALUE_TYPE},
      {"an unknown value type", "severity", 2, 4, &value, 0, CAWV_E_BAD_VALUE_TYPE},
      {"size 2", "severity", 1, 2, &value, 0, CAWV_E_BAD_VALUE_TYPE},
      {"size 8", "severity", 1, 8, &value, 0, CAWV_E_BAD_VALUE_TYPE},
      {"flags 1", "severity", 1, 4, &value, 1, CAWV_E_INVALID_ARGUMENT},
      {"null property", nullptr, 1, 4, &value, 0, CAWV_E_INVALID_ARGUMENT},
      {"null value", "severity", 1, 4, nullptr, 0, CAWV_E_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNGWV_HANDLE list = 0;
    // A new list with room for two per case means that a full list can never be the reason for a
    // refusal here.
    ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 2), CAWV_OK);
    EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, c.property, c.type, c.size, c.value, c.flags),
              c.expected);
    EXPECT_EQ(TNGWV_ObjectPropertyList_Free(&list), CAWV_OK);
  }
}

// Room is counted in distinct properties and not in calls. With room for one, the second severity
// takes the place of the first, while status_no would need a second entry and is refused.
TEST_F(PropertyListTest, AddingAgainReplacesWithoutTakingRoom) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  // The size counts the terminating null: five characters of host1 and one more make 6.
  ASSERT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 6, "host1", 0, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  std::int32_t first = 2, second = 6, status = 7;
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &first, 0), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &second, 0), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "status_no", 1, 4, &status, 0), CAWV_E_LIST_FULL);
  std::int32_t count = 0;
  ASSERT_EQ(TNGWV_Object_Update(session.repository, "Host", criteria, list, &count), CAWV_OK);
  ObjectInfo host1 = LocalRepository::Open(RepositoryHome(), "demo").GetObject("Host", "host1");
  // 6 is the second value; 2 here would mean that the first add had won.
  EXPECT_EQ(host1.severity, 6);
  EXPECT_EQ(host1.status_no, 0);  // the refused add left it out
}

TEST_F(PropertyListTest, AListWithoutRoomTakesNothing) {
  TNGWV_HANDLE list = 0;
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 0), CAWV_OK);
  // The same arguments are accepted by a list with room, so the refusal can come only from the
  // room of 0.
  std::int32_t value = 1;
  EXPECT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &value, 0), CAWV_E_LIST_FULL);
}

TEST_F(PropertyListTest, ValuesNeedNotBeAligned) {
  MakeDemo();
  Session session = SignOn();
  // The alignment is what makes the test certain: with the array on a multiple of 4, bytes + 1 can
  // never suit an int32_t, whereas an unaligned array might put it on a multiple of 4 by chance.
  alignas(4) unsigned char bytes[8] = {};  // a value at an odd address
  std::int32_t severity = 5;
  // Copied bytewise, since storing through an int32_t pointer to this address would be undefined
  // behaviour. The library has to read it with the same care.
  std::memcpy(bytes + 1, &severity, sizeof severity);
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 6, "host3", 0, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, bytes + 1, 0), CAWV_OK);
  std::int32_t count = 0;
  ASSERT_EQ(TNGWV_Object_Update(session.repository, "Host", criteria, list, &count), CAWV_OK);
  EXPECT_EQ(LocalRepository::Open(RepositoryHome(), "demo").GetObject("Host", "host3").severity, 5);
}

}  // namespace
}  // namespace cawv::test
