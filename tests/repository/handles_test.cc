// The handle rules: numbering, kinds, releases and kernel contexts.
#include <functional>
#include <string>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using HandlesTest = ApiTest;

// Kernel, connection, criteria set and list draw on one sequence, here 1 to 4. Freeing 4 does not
// bring it back, so the next list is 5.
TEST_F(HandlesTest, OneCounterForEveryKindAndNoReuse) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0, again = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  EXPECT_EQ(session.kernel, 1u);
  EXPECT_EQ(session.repository, 2u);
  EXPECT_EQ(criteria, 3u);
  EXPECT_EQ(list, 4u);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Free(&list), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&again, 1), CAWV_OK);
  EXPECT_EQ(again, 5u);
  // A failed creating call uses no number.
  TNGWV_HANDLE refused = 0;
  // The 2 is refused before a number is taken, so the successful call after it gets 6 and not 7.
  EXPECT_EQ(TNGWV_ObjectCriteria_Allocate(&refused, 2), CAWV_E_INVALID_ARGUMENT);
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&refused, 1), CAWV_OK);
  EXPECT_EQ(refused, 6u);
}

TEST_F(HandlesTest, EveryReleaseLeavesTheVariableZero) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  struct Release {
    const char* name;
    // The four releases share one signature, which lets a single loop put them all through the
    // same checks.
    std::function<std::int32_t(TNGWV_HANDLE*)> call;
    TNGWV_HANDLE own;    // a live handle of its kind
    TNGWV_HANDLE other;  // a live handle of another kind
  } releases[] = {
      {"PropertyList_Free", TNGWV_ObjectPropertyList_Free, list, criteria},
      {"Criteria_Free", TNGWV_ObjectCriteria_Free, criteria, session.repository},
      {"Disconnect", TNGWV_Repository_Disconnect, session.repository, session.kernel},
      {"Kernel_Stop", TNGWV_Kernel_Stop, session.kernel, list},
  };
  // Wrong kinds, unknown and 0 first, while every handle is alive.
  for (const Release& r : releases) {
    // The elements of a braced list must have one type, hence the u on the numbers beside a
    // handle.
    for (TNGWV_HANDLE bad : {r.other, 0u, 4711u}) {
      SCOPED_TRACE(std::string(r.name) + " of " + std::to_string(bad));
      // A copy is passed because even a refused release clears the variable.
      TNGWV_HANDLE variable = bad;
      EXPECT_EQ(r.call(&variable), CAWV_E_BAD_HANDLE);
      EXPECT_EQ(variable, 0u);
    }
    // With no variable to clear, the complaint is about the argument and not about the handle.
    EXPECT_EQ(r.call(nullptr), CAWV_E_INVALID_ARGUMENT);
  }
  // The refused releases released nothing.
  EXPECT_EQ(TNGWV_ObjectCriteria_Clear(criteria), CAWV_OK);
  std::int32_t count = 0;
  // One call that needs the connection, the criteria set and the list shows that all three are
  // still alive.
  EXPECT_EQ(TNGWV_Object_Update(session.repository, "Host", criteria, list, &count), CAWV_OK);
  for (const Release& r : releases) {
    SCOPED_TRACE(r.name);
    TNGWV_HANDLE variable = r.own;
    EXPECT_EQ(r.call(&variable), CAWV_OK);
    EXPECT_EQ(variable, 0u);
    // A stale copy of the number stands for a second owner: it is refused as a bad handle, and its
    // variable is cleared too.
    variable = r.own;
    EXPECT_EQ(r.call(&variable), CAWV_E_BAD_HANDLE);  // already released
    EXPECT_EQ(variable, 0u);
  }
}

TEST_F(HandlesTest, OperationsRefuseHandlesOfOtherKinds) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 1), CAWV_OK);
  TNGWV_HANDLE repository = session.repository;
  std::int32_t severity = 3;
  // The calls below that take an output number share this variable, so one look at the end shows
  // whether a refused call wrote to it.
  std::int32_t number = 42;
  char text[8] = "keep";  // left alone by the refused query
  struct Case {
    const char* what;
    // Wrapping each call in a lambda without arguments lets operations with different signatures
    // share the table. The lambdas refer to the locals above, which must outlive the loop.
    std::function<std::int32_t()> call;
  } cases[] = {
      {"criteria add on a list",
       [&] { return TNGWV_ObjectCriteria_Add(list, "name", 0, 6, "host1", 0, 1); }},
      {"criteria clear on a list", [&] { return TNGWV_ObjectCriteria_Clear(list); }},
      {"criteria clear of 0", [&] { return TNGWV_ObjectCriteria_Clear(0); }},
      {"list add on criteria",
       [&] { return TNGWV_ObjectPropertyList_Add(criteria, "severity", 1, 4, &severity, 0); }},
      {"status number on the kernel",
       [&] { return TNGWV_StatusText_GetStatusNumber(session.kernel, "Up", &number, 1); }},
      {"update with criteria and list swapped",
       [&] { return TNGWV_Object_Update(repository, "Host", list, criteria, &number); }},
      {"update on a criteria set",
       [&] { return TNGWV_Object_Update(criteria, "Host", criteria, list, &number); }},
      {"update with an unknown list",
       [&] { return TNGWV_Object_Update(repository, "Host", criteria, 999, &number); }},
      {"native error of a list",
       [&] { return TNGWV_Repository_GetNativeError(list, text, 8, &number); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A live handle of the wrong kind gets the same answer as 0 or a number never given out.
    EXPECT_EQ(c.call(), CAWV_E_BAD_HANDLE);
  }
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(text, "keep");
}

TEST_F(HandlesTest, AContextNameIsHeldUntilItsKernelStops) {
  TNGWV_HANDLE a = 0, b = 0, again = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("Calvorn0", &a, 0), CAWV_OK);
  // Stopping the kernel sets a to zero, so its number is kept for the comparison at the end.
  TNGWV_HANDLE first = a;
  EXPECT_EQ(TNGWV_Kernel_Start("Calvorn0", &again, 0), CAWV_E_CONTEXT_IN_USE);
  // The refused start hands out no handle.
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(TNGWV_Kernel_Start("calvorn0", &b, 0), CAWV_OK);  // names are case-sensitive
  ASSERT_EQ(TNGWV_Kernel_Stop(&a), CAWV_OK);
  EXPECT_EQ(TNGWV_Kernel_Start("Calvorn0", &again, 0), CAWV_OK);
  // Stopping frees the name for reuse but not the number: the new context has a different handle.
  EXPECT_NE(again, first);
}

// Stopping the kernel ends only the context. The connection made through it still updates, looks
// up status texts and disconnects normally.
TEST_F(HandlesTest, ConnectionsOutliveTheirKernelContext) {
  MakeDemo();
  Session session = SignOn();
  ASSERT_EQ(TNGWV_Kernel_Stop(&session.kernel), CAWV_OK);
  std::int32_t count = 0;
  // A full update checks that the connection still reaches its store, not merely that its handle
  // is still known.
  EXPECT_EQ(Update(session.repository, "Host", "host2", 6, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(count, 1);
  std::int32_t number = 0;
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Stopped", &number, 1), CAWV_OK);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(TNGWV_Repository_Disconnect(&session.repository), CAWV_OK);
}

}  // namespace
}  // namespace cawv::test
