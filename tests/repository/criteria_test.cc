// Criteria sets: what an Add accepts, how many a set holds, and what a set
// selects.
#include <string>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using CriteriaTest = ApiTest;

// Each row starts from the accepted call (name, type 0, size 6, "host1", comparison 0, conjunction
// 1) and bends it in one place, so the expected code can be put down to that argument.
TEST_F(CriteriaTest, AddChecksEveryArgument) {
  // The value limit counts characters without the zero: 255 of them pass with size 256, while 256
  // of them with size 257 are too long.
  std::string longest(255, 'n');
  std::string too_long(256, 'n');
  // Two lengths around the property limit: 64 characters are merely an unknown property, 65 are
  // reported as too long, although that name is just as unknown.
  std::string long_property(65, 'p');
  std::string unknown_property(64, 'p');
  struct Case {
    const char* what;
    const char* property;
    std::int32_t type;
    // The size counts the terminating zero, so "host1" needs 5 + 1 = 6. Size 5 leaves the zero
    // out, and size 7 puts it before the last byte; that row's literal really has a seventh byte
    // to read.
    std::int32_t size;
    const void* value;
    std::int32_t comparison;
    std::int32_t conjunction;
    std::int32_t expected;
  } cases[] = {
      {"a name", "name", 0, 6, "host1", 0, 1, CAWV_OK},
      {"an empty name", "name", 0, 1, "", 0, 1, CAWV_OK},
      {"255 characters", "name", 0, 256, longest.c_str(), 0, 1, CAWV_OK},
      {"256 characters", "name", 0, 257, too_long.c_str(), 0, 1, CAWV_E_TEXT_TOO_LONG},
      {"another property", "severity", 0, 6, "host1", 0, 1, CAWV_E_UNKNOWN_PROPERTY},
      {"property in capitals", "Name", 0, 6, "host1", 0, 1, CAWV_E_UNKNOWN_PROPERTY},
      {"64-character property", unknown_property.c_str(), 0, 6, "host1", 0, 1,
       CAWV_E_UNKNOWN_PROPERTY},
      {"65-character property", long_property.c_str(), 0, 6, "host1", 0, 1, CAWV_E_TEXT_TOO_LONG},
      {"a number value", "name", 1, 4, "abc", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"an unknown value type", "name", 7, 6, "host1", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"size without the zero", "name", 0, 5, "host1", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"size past the zero", "name", 0, 7, "host1\0x", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"size 0", "name", 0, 0, "host1", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"negative size", "name", 0, -6, "host1", 0, 1, CAWV_E_BAD_VALUE_TYPE},
      {"comparison 1", "name", 0, 6, "host1", 1, 1, CAWV_E_INVALID_ARGUMENT},
      {"conjunction 0", "name", 0, 6, "host1", 0, 0, CAWV_E_INVALID_ARGUMENT},
      {"conjunction 2", "name", 0, 6, "host1", 0, 2, CAWV_E_INVALID_ARGUMENT},
      {"null property", nullptr, 0, 6, "host1", 0, 1, CAWV_E_INVALID_ARGUMENT},
      {"null value", "name", 0, 6, nullptr, 0, 1, CAWV_E_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each row keeps the criteria accepted by earlier rows from counting towards
    // this one.
    TNGWV_HANDLE criteria = 0;
    ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
    EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, c.property, c.type, c.size, c.value, c.comparison,
                                       c.conjunction),
              c.expected);
    EXPECT_EQ(TNGWV_ObjectCriteria_Free(&criteria), CAWV_OK);
  }
}

// The sixteen criteria are identical, which shows that a duplicate takes up a place of its own.
// Size 2 is the "x" and its zero.
TEST_F(CriteriaTest, ASetHoldsSixteenUntilCleared) {
  TNGWV_HANDLE criteria = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  for (int i = 1; i <= 16; ++i) {
    SCOPED_TRACE("criterion " + std::to_string(i));
    EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 2, "x", 0, 1), CAWV_OK);
  }
  EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 2, "x", 0, 1), CAWV_E_LIST_FULL);
  // Clearing empties the set but keeps the handle valid, so the next Add on the same handle
  // succeeds.
  EXPECT_EQ(TNGWV_ObjectCriteria_Clear(criteria), CAWV_OK);
  EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 2, "x", 0, 1), CAWV_OK);
}

TEST_F(CriteriaTest, CriteriaAreAndedAndAnEmptySetSelectsTheWholeClass) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE list = 0;
  // The list stays empty throughout: the updates change no property, yet still report how many
  // objects were selected.
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 0), CAWV_OK);
  struct Case {
    std::vector<const char*> names;
    const char* class_name;
    std::int32_t expected;
    // With no match the count stays at the -1 it was given before the call, so -1 here means that
    // the output was not written.
    std::int32_t count;
  } cases[] = {
      {{}, "Host", CAWV_OK, 3},
      {{}, "Disk", CAWV_OK, 1},
      {{"host2"}, "Host", CAWV_OK, 1},
      {{"host2", "host2"}, "Host", CAWV_OK, 1},
      {{"host1", "host2"}, "Host", CAWV_E_NO_MATCH, -1},
      {{"host2"}, "Disk", CAWV_E_NO_MATCH, -1},
      {{"HOST2"}, "Host", CAWV_E_NO_MATCH, -1},
      {{""}, "Host", CAWV_E_NO_MATCH, -1},
  };
  for (const Case& c : cases) {
    std::string trace = std::string(c.class_name) + " with";
    for (const char* name : c.names) trace += std::string(" ") + name;
    SCOPED_TRACE(trace);
    TNGWV_HANDLE criteria = 0;
    ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
    for (const char* name : c.names) {
      // One is added for the zero, so "host2" gives 6 and the empty name gives 1, which Add
      // accepts.
      auto size = static_cast<std::int32_t>(std::string(name).size() + 1);
      ASSERT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, size, name, 0, 1), CAWV_OK);
    }
    std::int32_t count = -1;
    EXPECT_EQ(TNGWV_Object_Update(session.repository, c.class_name, criteria, list, &count),
              c.expected);
    EXPECT_EQ(count, c.count);
    // Cleared, the same set selects the whole class again.
    ASSERT_EQ(TNGWV_ObjectCriteria_Clear(criteria), CAWV_OK);
    // This asks for "Host" even in the "Disk" rows, so the count is 3 for each row.
    EXPECT_EQ(TNGWV_Object_Update(session.repository, "Host", criteria, list, &count), CAWV_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(TNGWV_ObjectCriteria_Free(&criteria), CAWV_OK);
  }
}

}  // namespace
}  // namespace cawv::test
