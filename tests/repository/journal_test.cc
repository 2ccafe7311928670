// CAWVAPI_JOURNAL: the exact lines of a run, how arguments are shown, and
// the file it writes.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "api_test_fixture.h"
#include "support/process.h"

namespace cawv::test {
namespace {

// Points CAWVAPI_JOURNAL at a file in the test's own directory, makes calls of the C interface and
// compares the file with the exact lines expected. SetUp sets the variable before a test body
// runs, and the tests read the result back through Journal(). A file that cannot be read comes
// back as "(no journal)", so a missing journal shows up as an ordinary mismatch. The tests cover a
// whole session, the form of single arguments, the hidden password, and the mode and growth of the
// file.
class JournalTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    SetAid("CAWVAPI_JOURNAL", JournalPath().c_str());
  }
  std::string JournalPath() const { return dir_.Join("journal.txt"); }
  std::string Journal() const { return ReadFile(JournalPath()).value_or("(no journal)"); }
};

TEST_F(JournalTest, AShortRunWritesOneLinePerCall) {
  MakeDemo();
  // Only the first Object_Update gives 29. The second has the same arguments and runs as usual, so
  // the journal shows a failed and a successful line for one and the same call.
  SetAid("CAWVAPI_FAULTS", "Object_Update:1=29");
  TNGWV_HANDLE kernel = 0, repository = 0, criteria = 0, list = 0;
  std::int32_t severity = 5, status = 0, count = 0, native = 0;
  char text[256];  // native error
  TNGWV_Kernel_Start("Calvorn0", &kernel, 0);
  TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice", "secret");
  TNGWV_ObjectCriteria_Allocate(&criteria, 1);
  TNGWV_ObjectCriteria_Add(criteria, "name", 0, 6, "host1", 0, 1);
  TNGWV_ObjectPropertyList_Allocate(&list, 2);
  TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &severity, 0);
  // The lookup stores 3 in status, and the next call passes that variable, so its line shows 3 and
  // not the 0 it started with.
  TNGWV_StatusText_GetStatusNumber(repository, "Running", &status, 1);
  TNGWV_ObjectPropertyList_Add(list, "status_no", 1, 4, &status, 0);
  TNGWV_Object_Update(repository, "Host", criteria, list, &count);
  TNGWV_Repository_GetNativeError(repository, text, 256, &native);
  TNGWV_Object_Update(repository, "Host", criteria, list, &count);
  TNGWV_ObjectPropertyList_Free(&list);
  // count is 1 after the second update, and that is the 1 in this line. Free has set list back to
  // 0, hence &0, and the new list gets handle 5 instead of taking 4 again.
  TNGWV_ObjectPropertyList_Allocate(&list, count);
  TNGWV_ObjectCriteria_Clear(criteria);
  TNGWV_ObjectPropertyList_Free(&list);
  TNGWV_ObjectCriteria_Free(&criteria);
  TNGWV_Repository_Disconnect(&repository);
  TNGWV_Kernel_Stop(&kernel);
  // The returned code follows the equals sign, and the arrow leads to what the output holds after
  // the call. Handle pointers show the value they held before it, as in &4, while pointers to
  // output numbers show a bare &. Handles of every kind count up in one sequence, here 1 to 5.
  EXPECT_EQ(Journal(),
            "TNGWV_Kernel_Start(\"Calvorn0\", &0, 0) = 0 -> 1\n"
            "TNGWV_Repository_ConnectAndSignOn(1, \"demo\", &0, \"alice\", \"***\") = 0 -> 2\n"
            "TNGWV_ObjectCriteria_Allocate(&0, 1) = 0 -> 3\n"
            "TNGWV_ObjectCriteria_Add(3, \"name\", 0, 6, \"host1\", 0, 1) = 0\n"
            "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 0 -> 4\n"
            "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 5, 0) = 0\n"
            "TNGWV_StatusText_GetStatusNumber(2, \"Running\", &, 1) = 0 -> 3\n"
            "TNGWV_ObjectPropertyList_Add(4, \"status_no\", 1, 4, 3, 0) = 0\n"
            "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 29 -> 0 [injected]\n"
            "TNGWV_Repository_GetNativeError(2, buf, 256, &) = 0 -> 0 \"not an error\"\n"
            "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 0 -> 1\n"
            "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0\n"
            "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5\n"
            "TNGWV_ObjectCriteria_Clear(3) = 0\n"
            "TNGWV_ObjectPropertyList_Free(&5) = 0 -> 0\n"
            "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0\n"
            "TNGWV_Repository_Disconnect(&2) = 0 -> 0\n"
            "TNGWV_Kernel_Stop(&1) = 0 -> 0\n");
}

TEST_F(JournalTest, ArgumentsAreShownAsTheCallerPassedThem) {
  // Class names may have 127 characters; the journal reads no further.
  std::string longest(127, 'x');
  std::string too_long = longest + "yz";
  std::int32_t seven = 7;
  char text[4];  // too small a native error buffer is never written here
  struct Case {
    // For the Add calls, a value of type 1 is printed as a number with size 4, but as ? with size
    // 2. Text of type 0 ends at the given length or at its terminator, whichever comes first:
    // length 3 turns "abcdef" into "abc" and leaves "hi" whole.
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[] { TNGWV_Kernel_Start(nullptr, nullptr, 3); }, "TNGWV_Kernel_Start(NULL, NULL, 3) = 1"},
      {[] {
         TNGWV_HANDLE k = 0;
         TNGWV_Kernel_Start("a\"b\\c\n\x7f\xff", &k, 0);
       },
       "TNGWV_Kernel_Start(\"a\\\"b\\\\c\\x0A\\x7F\\xFF\", &0, 0) = 0 -> 1"},
      {[&] { TNGWV_Object_Update(9, longest.c_str(), 0, 0, nullptr); },
       "TNGWV_Object_Update(9, \"" + longest + "\", 0, 0, NULL) = 1"},
      {[&] {
         // The refused call leaves count alone, so the line ends in the 3 set here.
         std::int32_t count = 3;
         TNGWV_Object_Update(9, too_long.c_str(), 0, 0, &count);
       },
       "TNGWV_Object_Update(9, \"" + longest + "...\", 0, 0, &) = 2 -> 3"},
      {[] {
         // An empty password is shown as "" and not as ***. The refused sign-on leaves r at 5.
         TNGWV_HANDLE r = 5;
         TNGWV_Repository_ConnectAndSignOn(8, "demo", &r, "bob", "");
       },
       "TNGWV_Repository_ConnectAndSignOn(8, \"demo\", &5, \"bob\", \"\") = 2 -> 5"},
      {[] { TNGWV_Repository_ConnectAndSignOn(8, nullptr, nullptr, nullptr, nullptr); },
       "TNGWV_Repository_ConnectAndSignOn(8, NULL, NULL, NULL, NULL) = 1"},
      {[&] { TNGWV_ObjectCriteria_Add(3, "name", 1, 4, &seven, 0, 1); },
       "TNGWV_ObjectCriteria_Add(3, \"name\", 1, 4, 7, 0, 1) = 2"},
      {[&] { TNGWV_ObjectCriteria_Add(3, "name", 1, 2, &seven, 0, 1); },
       "TNGWV_ObjectCriteria_Add(3, \"name\", 1, 2, ?, 0, 1) = 2"},
      {[] { TNGWV_ObjectCriteria_Add(3, "name", 0, 3, "abcdef", 0, 1); },
       "TNGWV_ObjectCriteria_Add(3, \"name\", 0, 3, \"abc\", 0, 1) = 2"},
      {[] { TNGWV_ObjectPropertyList_Add(4, "severity", 0, 3, "hi", 0); },
       "TNGWV_ObjectPropertyList_Add(4, \"severity\", 0, 3, \"hi\", 0) = 2"},
      {[] { TNGWV_ObjectPropertyList_Add(4, nullptr, 2, 4, nullptr, 1); },
       "TNGWV_ObjectPropertyList_Add(4, NULL, 2, 4, NULL, 1) = 1"},
      {[&] {
         std::int32_t number = 12;
         TNGWV_Repository_GetNativeError(2, text, 4, &number);
       },
       "TNGWV_Repository_GetNativeError(2, buf, 4, &) = 2 -> 12"},
      {[] { TNGWV_Repository_GetNativeError(2, nullptr, 0, nullptr); },
       "TNGWV_Repository_GetNativeError(2, NULL, 0, NULL) = 1"},
      {[] {
         // Handle 77 is unknown and gives 2, yet the line ends in 0: the caller's variable is
         // cleared even then.
         TNGWV_HANDLE h = 77;
         TNGWV_Kernel_Stop(&h);
       },
       "TNGWV_Kernel_Stop(&77) = 2 -> 0"},
      {[] { TNGWV_ObjectCriteria_Free(nullptr); }, "TNGWV_ObjectCriteria_Free(NULL) = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetAid("CAWVAPI_JOURNAL", JournalPath().c_str());
    // Without the removal the lines of earlier cases would still be there, and the comparison with
    // a single line would fail.
    std::remove(JournalPath().c_str());
    c.call();
    EXPECT_EQ(Journal(), c.line + "\n");
  }
}

TEST_F(JournalTest, ThePasswordNeverAppears) {
  MakeDemo();
  TNGWV_HANDLE kernel = 0, repository = 0;
  TNGWV_Kernel_Start("test", &kernel, 0);
  TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice", "secret");
  TNGWV_Repository_ConnectAndSignOn(kernel, "demo", &repository, "alice", "secretly-wrong");
  std::string journal = Journal();
  // The wrong password begins with the right one, so this one search would find either of them.
  EXPECT_EQ(journal.find("secret"), std::string::npos) << journal;
  // The failed sign-on is journalled too, with the 2 left from the first one. This also keeps the
  // search above from passing merely because there is no journal.
  EXPECT_NE(journal.find("\"alice\", \"***\") = 7 -> 2"), std::string::npos) << journal;
}

TEST_F(JournalTest, TheFileIsPrivateAndAppendedTo) {
  // A umask acts only when a file is created, so the file must not exist before the call below.
  std::remove(JournalPath().c_str());
  // With a mask of 0 the mode is the one the library asks for. Under 077 even a file opened with
  // 0666 would end up as 0600 and the check would prove nothing.
  mode_t previous = umask(0);
  SetAid("CAWVAPI_JOURNAL", JournalPath().c_str());
  TNGWV_ObjectCriteria_Clear(1);
  // The umask belongs to the whole process, so it is put back before an ASSERT can leave the test.
  umask(previous);
  struct stat info;
  ASSERT_EQ(stat(JournalPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A later process appends to what is there.
  SetAid("CAWVAPI_JOURNAL", JournalPath().c_str());
  TNGWV_ObjectCriteria_Clear(2);
  EXPECT_EQ(Journal(), "TNGWV_ObjectCriteria_Clear(1) = 2\nTNGWV_ObjectCriteria_Clear(2) = 2\n");
}

}  // namespace
}  // namespace cawv::test
