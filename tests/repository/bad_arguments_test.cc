// Arguments a careless caller passes: every one gives a code, none a crash,
// and no text is read past one byte beyond its limit.
#include <functional>
#include <string>
#include <vector>

#include "api_test_fixture.h"

namespace cawv::test {
namespace {

using BadArgumentsTest = ApiTest;

// Calls the library with one case after another against a live session and allocated sets, so that
// a refusal can be put down to the argument the case names. The connect cases pass a password that
// is not alice's and still expect the invalid argument code, not the sign-on one: arguments are
// checked before the credentials.
TEST_F(BadArgumentsTest, NullPointersAndConstantsOutOfRange) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE repository = session.repository;
  TNGWV_HANDLE kernel = session.kernel;
  TNGWV_HANDLE criteria = 0, list = 0;
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 2), CAWV_OK);
  // Shared by the cases as their output, and zero from the start, so that one check after the loop
  // covers them all.
  TNGWV_HANDLE out = 0;
  std::int32_t number = 0;
  char text[16];  // native error
  // Each call is wrapped in a lambda so that it runs in the loop, under its own trace, and not
  // while the table is built. The lambdas capture by reference, which holds because the handles
  // and outputs are declared before the table and outlive it.
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
  } cases[] = {
      {"start: null name", [&] { return TNGWV_Kernel_Start(nullptr, &out, 0); }},
      {"start: null handle", [&] { return TNGWV_Kernel_Start("x", nullptr, 0); }},
      {"start: reserved 1", [&] { return TNGWV_Kernel_Start("x", &out, 1); }},
      {"start: reserved -1", [&] { return TNGWV_Kernel_Start("x", &out, -1); }},
      {"start: empty name", [&] { return TNGWV_Kernel_Start("", &out, 0); }},
      {"connect: null repository name",
       [&] { return TNGWV_Repository_ConnectAndSignOn(kernel, nullptr, &out, "alice", "s"); }},
      {"connect: null handle",
       [&] { return TNGWV_Repository_ConnectAndSignOn(kernel, "demo", nullptr, "alice", "s"); }},
      {"connect: null user",
       [&] { return TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &out, nullptr, "s"); }},
      {"connect: null password",
       [&] { return TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &out, "alice", nullptr); }},
      {"criteria: null handle", [&] { return TNGWV_ObjectCriteria_Allocate(nullptr, 1); }},
      {"criteria: mode 0", [&] { return TNGWV_ObjectCriteria_Allocate(&out, 0); }},
      {"criteria: mode 2", [&] { return TNGWV_ObjectCriteria_Allocate(&out, 2); }},
      {"list: null handle", [&] { return TNGWV_ObjectPropertyList_Allocate(nullptr, 1); }},
      {"status: null text",
       [&] { return TNGWV_StatusText_GetStatusNumber(repository, nullptr, &number, 1); }},
      {"status: null number",
       [&] { return TNGWV_StatusText_GetStatusNumber(repository, "Up", nullptr, 1); }},
      {"status: mode 2",
       [&] { return TNGWV_StatusText_GetStatusNumber(repository, "Up", &number, 2); }},
      {"update: null class",
       [&] { return TNGWV_Object_Update(repository, nullptr, criteria, list, &number); }},
      {"update: null count",
       [&] { return TNGWV_Object_Update(repository, "Host", criteria, list, nullptr); }},
      {"native: null text",
       [&] { return TNGWV_Repository_GetNativeError(repository, nullptr, 16, &number); }},
      {"native: null number",
       [&] { return TNGWV_Repository_GetNativeError(repository, text, 16, nullptr); }},
      {"native: size 0",
       [&] { return TNGWV_Repository_GetNativeError(repository, text, 0, &number); }},
      {"native: size -1",
       [&] { return TNGWV_Repository_GetNativeError(repository, text, -1, &number); }},
      {"free list: null", [&] { return TNGWV_ObjectPropertyList_Free(nullptr); }},
      {"free criteria: null", [&] { return TNGWV_ObjectCriteria_Free(nullptr); }},
      {"disconnect: null", [&] { return TNGWV_Repository_Disconnect(nullptr); }},
      {"stop: null", [&] { return TNGWV_Kernel_Stop(nullptr); }},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), CAWV_E_INVALID_ARGUMENT);
  }
  // A refused call must leave its outputs alone: a handle or number written by any case above
  // would show here.
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(number, 0);
}

// Gives each text parameter one byte more than its limit and expects the length to be refused. For
// the repository name, with limit 30, the buffer holds 31 letters: the 31st not being zero is
// enough to know that the text is too long, so there is no need to look at a 32nd.
TEST_F(BadArgumentsTest, UnterminatedTextsAreReadOnlyJustPastTheirLimit) {
  MakeDemo();
  Session session = SignOn();
  TNGWV_HANDLE criteria = 0, list = 0;
  // Both sets stay empty through the table, as the cases that add to them are refused. The class
  // name case therefore passes an empty criteria set and an empty list, and must still be refused
  // for the length of the name.
  ASSERT_EQ(TNGWV_ObjectCriteria_Allocate(&criteria, 1), CAWV_OK);
  ASSERT_EQ(TNGWV_ObjectPropertyList_Allocate(&list, 2), CAWV_OK);
  // Buffers of exactly limit + 1 bytes without a zero: the sanitizer build
  // reports any read beyond them.
  struct Case {
    const char* what;
    // Counted in bytes without the terminating zero.
    std::size_t limit;
    std::function<std::int32_t(const char*)> call;
  } cases[] = {
      {"context name", 64,
       [&](const char* t) {
         TNGWV_HANDLE kernel = 0;
         return TNGWV_Kernel_Start(t, &kernel, 0);
       }},
      {"repository name", 30,
       [&](const char* t) {
         TNGWV_HANDLE repository = 0;
         return TNGWV_Repository_ConnectAndSignOn(session.kernel, t, &repository, "alice", "s");
       }},
      {"user ID", 127,
       [&](const char* t) {
         // The password is wrong as well, but the length of the user ID must be reported first.
         TNGWV_HANDLE repository = 0;
         return TNGWV_Repository_ConnectAndSignOn(session.kernel, "demo", &repository, t, "s");
       }},
      {"password", 127,
       [&](const char* t) {
         TNGWV_HANDLE repository = 0;
         return TNGWV_Repository_ConnectAndSignOn(session.kernel, "demo", &repository, "alice", t);
       }},
      {"criteria property", 64,
       [&](const char* t) { return TNGWV_ObjectCriteria_Add(criteria, t, 0, 2, "x", 0, 1); }},
      {"list property", 64,
       [&](const char* t) {
         // A valid four-byte value, as Update passes for a severity, which leaves the property
         // name as the reason for the refusal.
         std::int32_t value = 1;
         return TNGWV_ObjectPropertyList_Add(list, t, 1, 4, &value, 0);
       }},
      {"status text", 255,
       [&](const char* t) {
         std::int32_t number = 0;
         return TNGWV_StatusText_GetStatusNumber(session.repository, t, &number, 1);
       }},
      {"class name", 127,
       [&](const char* t) {
         std::int32_t count = 0;
         return TNGWV_Object_Update(session.repository, t, criteria, list, &count);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A vector holds just these bytes, where a std::string would add a zero after them and hide a
    // read that goes one too far.
    std::vector<char> unterminated(c.limit + 1, 'a');
    EXPECT_EQ(c.call(unterminated.data()), CAWV_E_TEXT_TOO_LONG);
  }
  // A criteria value is bounded by the size the caller gives, not by a zero.
  std::vector<char> value(4, 'v');
  // The size covers four letters and no zero, whereas Update counts the zero in its size. The
  // value is short enough, so the refusal is about its form and not its length.
  EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 4, value.data(), 0, 1),
            CAWV_E_BAD_VALUE_TYPE);
  // The size claims 100000 bytes where the buffer has 4, so the call has to refuse on the size
  // alone; looking through the value first would run past the buffer.
  EXPECT_EQ(TNGWV_ObjectCriteria_Add(criteria, "name", 0, 100000, value.data(), 0, 1),
            CAWV_E_TEXT_TOO_LONG);
}

}  // namespace
}  // namespace cawv::test
