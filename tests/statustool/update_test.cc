// SelectOurObject and UpdateStatus: the trace they write and the calls they
// make, against the real client library, with failures scripted through
// CAWVAPI_FAULTS and the calls read back from CAWVAPI_JOURNAL.
#include <string>
#include <vector>

#include "update_fixture.h"

namespace calvorn2_test {
namespace {

using Texts = std::vector<std::string>;

// Joins without a separator, since each message carries its own newlines. The whole trace is
// compared with the result, so an extra, missing or misplaced line fails a case.
std::string Concat(const Texts& messages) {
  std::string text;
  for (const std::string& message : messages) text += message;
  return text;
}

// The messages of a run with the default arguments (Host, host1, 5,
// "Running"), and the calls it makes; handles are numbered 1 kernel,
// 2 repository, 3 criteria, 4 and 5 property lists.
const char kSelect[] =
    "function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=5 pszStatus_text=Running\n";
const char kAddWorked[] = "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n";
const char kAllocateWorked[] = "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n";
const char kTextGiven[] = "function UpdateStatus pszStatus_Text is not NULL\n";
const char kTextEmpty[] = "function UpdateStatus pszStatus_Text is NULL\n";
const char kRunningIs3[] = "Status text 'Running' has status number 3\n";
const char kAddsWorked[] = "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = 0  rc2 = 0\n";
const char kUpdateWorked[] = "SS5 TNGWV_Object_Update worked! rc = 0\n";
// The newline in front makes an empty line in the trace, and the two at the end make another.
const char kUpdated5[] = "\nClass Host (StatusCode=5 Icon=Critical Red) updated successfully.\n\n";
const char kNewListWorked[] = "SS10 TNGWV_ObjectPropertyList_Allocate worked! rc = 0\n";
const char kClearWorked[] = "SS11 TNGWV_ObjectCriteria_Clear worked rc = 0\n";
// 29 is the one update result in these tests that leads to another attempt. Other failures, such
// as 7, 11 and 14, print the same SS5 line but are followed by an SS6 error line and the end of
// the run.
const char kBusy[] = "SS5 TNGWV_Object_Update failed! rc1 = 29\n";

// The 6 is the length of the name with its terminator: "host1" has 5 characters. The case with
// "nohost" therefore expects 7 here.
const char kCallAdd[] = "TNGWV_ObjectCriteria_Add(3, \"name\", 0, 6, \"host1\", 0, 1) = 0";
// "&0" shows the handle going in and "-> 4" the one coming out. The 2 is the size asked for: one
// place for the severity and one for the status number.
const char kCallAllocate2[] = "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 0 -> 4";
const char kCallSeverity5[] = "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 5, 0) = 0";
// The number after the arrow is what the lookup found. It comes back as the value in the
// "status_no" add, so the two strings have to change together.
const char kCallLookup[] = "TNGWV_StatusText_GetStatusNumber(2, \"Running\", &, 1) = 0 -> 3";
const char kCallStatus3[] = "TNGWV_ObjectPropertyList_Add(4, \"status_no\", 1, 4, 3, 0) = 0";
// The arrow gives the count the update stored, here 1 for one object. That count becomes the size
// of the next property list.
const char kCallUpdate[] = "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 0 -> 1";
const char kCallUpdateBusy[] = "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 29 -> 0 [injected]";
// Freeing sets the handle to 0, which is why the allocation after it shows "&0" again.
const char kCallFree[] = "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0";
// The new list gets 5, not 4 again: a freed handle number is not given out a second time here.
const char kCallAllocate1[] = "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5";
const char kCallClear[] = "TNGWV_ObjectCriteria_Clear(3) = 0";

// One scripted run with all that is expected of it. The trace and calls are complete lists in
// order, not samples.
struct Case {
  const char* name;
  // A fault names a call without its TNGWV_ prefix, then which calls of it, then the result:
  // "ObjectCriteria_Add:1=8" makes the first one return 8. "1-2" covers a range and "*" every
  // call, ":out=3" also sets the value stored, and a comma separates faults. An empty string
  // scripts none.
  const char* faults;
  SelectArgs args;
  int result;
  Texts trace;
  Texts calls;
  uint32_t property_list;  // the handle left behind for the teardown
};

// Uses EXPECT throughout, so one run reports every difference in result, trace, calls and handle
// together.
void Check(const Case& c, const SelectRun& run) {
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.trace, Concat(c.trace));
  EXPECT_EQ(run.calls, c.calls);
  EXPECT_EQ(run.property_list, c.property_list);
}

// Where a step fails decides what still runs. A failed criteria add or first allocation ends the
// run at once, without clearing the criteria. From the severity add on, the criteria are cleared
// even after a failure. A failed severity add does not stop the lookup or the second add; the
// update is skipped only once both results are known.
TEST_F(UpdateTest, EachFailingStepTracesItsLineAndReturns2) {
  // The handle left behind tells how far a run got. It is 0 when no list was allocated, 4 when a
  // step failed before the first list was freed, and 5 once the new list exists. It is 0 again
  // when the second allocation fails, because the free had already reset it. An unknown status
  // text and an injected lookup failure both give 12, so their traces differ only in the opening
  // line.
  const Case cases[] = {
      {"every step works",
       "",
       {},
       0,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kUpdateWorked,
        kUpdated5, kNewListWorked, kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdate, kCallFree,
        kCallAllocate1, kCallClear},
       5},
      {"criteria add",
       "ObjectCriteria_Add:1=8",
       {},
       2,
       {kSelect, "SS2 TNGWV_ObjectCriteria_Add failed! rc = 8\n"},
       {"TNGWV_ObjectCriteria_Add(3, \"name\", 0, 6, \"host1\", 0, 1) = 8 [injected]"},
       0},
      {"property list allocation",
       "ObjectPropertyList_Allocate:1=4",
       {},
       2,
       {kSelect, kAddWorked, "SS3 TNGWV_ObjectPropertyList_Allocate failed rc = 4\n"},
       {kCallAdd, "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 4 -> 0 [injected]"},
       0},
      {"severity add",
       "ObjectPropertyList_Add:1=13",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, "SS60 TNGWV_ObjectPropertyList_Add  Fails! rc = 13\n",
        kTextGiven, kRunningIs3, "SS4 TNGWV_ObjectPropertyList_Add failed! rc1 = 13 rc2 = 0\n",
        kClearWorked},
       {kCallAdd, kCallAllocate2,
        "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 5, 0) = 13 [injected]", kCallLookup,
        kCallStatus3, kCallClear},
       4},
      {"status number add",
       "ObjectPropertyList_Add:2=9",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3,
        "SS62 TNGWV_ObjectPropertyList_Add Fails! rc = 9\n",
        "SS4 TNGWV_ObjectPropertyList_Add failed! rc1 = 0 rc2 = 9\n", kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup,
        "TNGWV_ObjectPropertyList_Add(4, \"status_no\", 1, 4, 3, 0) = 9 [injected]", kCallClear},
       4},
      {"both adds",
       "ObjectPropertyList_Add:*=13",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, "SS60 TNGWV_ObjectPropertyList_Add  Fails! rc = 13\n",
        kTextGiven, kRunningIs3, "SS62 TNGWV_ObjectPropertyList_Add Fails! rc = 13\n",
        "SS4 TNGWV_ObjectPropertyList_Add failed! rc1 = 13 rc2 = 13\n", kClearWorked},
       {kCallAdd, kCallAllocate2,
        "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 5, 0) = 13 [injected]", kCallLookup,
        "TNGWV_ObjectPropertyList_Add(4, \"status_no\", 1, 4, 3, 0) = 13 [injected]", kCallClear},
       4},
      {"status number lookup",
       "StatusText_GetStatusNumber:1=12",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven,
        "SS61 TNGWV_StatusText_GetStatusNumber Fails! rc = 12\n", kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5,
        "TNGWV_StatusText_GetStatusNumber(2, \"Running\", &, 1) = 12 -> 0 [injected]", kCallClear},
       4},
      {"status text the repository does not know",
       "",
       {"Host", "host1", 5, "Paused"},
       2,
       {"function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=5 "
        "pszStatus_text=Paused\n",
        kAddWorked, kAllocateWorked, kTextGiven,
        "SS61 TNGWV_StatusText_GetStatusNumber Fails! rc = 12\n", kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5,
        "TNGWV_StatusText_GetStatusNumber(2, \"Paused\", &, 1) = 12 -> 0", kCallClear},
       4},
      {"update",
       "Object_Update:1=14",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked,
        "SS5 TNGWV_Object_Update failed! rc1 = 14\n", "SS6 Error, object update failed rc1 = 14\n",
        kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3,
        "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 14 -> 0 [injected]", kCallClear},
       4},
      {"no object of that name",
       "",
       {"Host", "nohost", 5, "Running"},
       2,
       {"function SelectOurObject pszClass=Host pszStr=nohost SeverityCode=5 "
        "pszStatus_text=Running\n",
        kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked,
        "SS5 TNGWV_Object_Update failed! rc1 = 11\n", "SS6 Error, object update failed rc1 = 11\n",
        kClearWorked},
       {"TNGWV_ObjectCriteria_Add(3, \"name\", 0, 7, \"nohost\", 0, 1) = 0", kCallAllocate2,
        kCallSeverity5, kCallLookup, kCallStatus3,
        "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 11 -> 0", kCallClear},
       4},
      {"new property list",
       "ObjectPropertyList_Allocate:2=4",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kUpdateWorked,
        kUpdated5, "SS10 TNGWV_ObjectPropertyList_Allocate failed! rc = 4\n", kClearWorked},
       {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdate, kCallFree,
        "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 4 -> 0 [injected]", kCallClear},
       0},
      {"criteria clear after the update",
       "ObjectCriteria_Clear:1=2",
       {},
       2,
       {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kUpdateWorked,
        kUpdated5, kNewListWorked, "SS11 TNGWV_ObjectCriteria_Clear failed rc = 2\n"},
       {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdate, kCallFree,
        kCallAllocate1, "TNGWV_ObjectCriteria_Clear(3) = 2 [injected]"},
       5},
  };
  // The cases share the repository SetUp made, so updates of earlier cases stay in it. Handle
  // numbers still start at 1 each time, because each Run is a new process.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c, Run(c.faults, c.args));
  }
}

// What goes into the property list follows the severity code and whether
// there is a status text.
TEST_F(UpdateTest, PropertyListHoldsWhatTheArgumentsAskFor) {
  // The first list's size follows the text alone: 2 with a text, 1 without. Code 1 adds no
  // severity, yet its place is still counted, so code 1 without a text allocates 1 and adds
  // nothing, and code 1 with "Stopped" allocates 2 and adds one property. A step left out counts
  // as a success, so the SS4 line still shows both results as 0.
  const Case cases[] = {
      {"code 1, no text: an empty list",
       "",
       {"Host", "host1", 1, ""},
       0,
       {"function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=1 pszStatus_text=\n",
        kAddWorked, kAllocateWorked, kTextEmpty, kAddsWorked, kUpdateWorked,
        "\nClass Host (StatusCode=1 Icon=No color change) updated successfully.\n\n",
        kNewListWorked, kClearWorked},
       {kCallAdd, "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 4", kCallUpdate, kCallFree,
        kCallAllocate1, kCallClear},
       5},
      {"code 1 with a text: the status number alone",
       "",
       {"Host", "host1", 1, "Stopped"},
       0,
       {"function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=1 "
        "pszStatus_text=Stopped\n",
        kAddWorked, kAllocateWorked, kTextGiven, "Status text 'Stopped' has status number 4\n",
        kAddsWorked, kUpdateWorked,
        "\nClass Host (StatusCode=1 Icon=No color change) updated successfully.\n\n",
        kNewListWorked, kClearWorked},
       {kCallAdd, kCallAllocate2, "TNGWV_StatusText_GetStatusNumber(2, \"Stopped\", &, 1) = 0 -> 4",
        "TNGWV_ObjectPropertyList_Add(4, \"status_no\", 1, 4, 4, 0) = 0", kCallUpdate, kCallFree,
        kCallAllocate1, kCallClear},
       5},
      {"code 0, no text: the severity alone",
       "",
       {"Host", "host1", 0, ""},
       0,
       {"function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=0 pszStatus_text=\n",
        kAddWorked, kAllocateWorked, kTextEmpty, kAddsWorked, kUpdateWorked,
        "\nClass Host (StatusCode=0 Icon=Normal Green) updated successfully.\n\n", kNewListWorked,
        kClearWorked},
       {kCallAdd, "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 4",
        "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 0, 0) = 0", kCallUpdate, kCallFree,
        kCallAllocate1, kCallClear},
       5},
      {"code 12 goes to the repository unchanged",
       "",
       {"Host", "host1", 12, ""},
       0,
       {"function SelectOurObject pszClass=Host pszStr=host1 SeverityCode=12 pszStatus_text=\n",
        kAddWorked, kAllocateWorked, kTextEmpty, kAddsWorked, kUpdateWorked,
        "\nClass Host (StatusCode=12 Icon=Unknown) updated successfully.\n\n", kNewListWorked,
        kClearWorked},
       {kCallAdd, "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 4",
        "TNGWV_ObjectPropertyList_Add(4, \"severity\", 1, 4, 12, 0) = 0", kCallUpdate, kCallFree,
        kCallAllocate1, kCallClear},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c, Run(c.faults, c.args));
  }
}

// Each answer of 29 leads to one native error query, one trace line and one pause before the
// update is called again with the same handles. Any other failure ends the attempts.
TEST_F(UpdateTest, BusyRepositoryIsAskedAgainAfterAPauseOf5000ms) {
  // What the store says on a connection that has not failed yet.
  const char kNative[] = "SS6 Native error, update object {0 : not an error}\n";
  // The buffer size offered is 256. The number after the arrow is the native code, and the quoted
  // text is what was filled in; an injected answer shows no text.
  const char kCallNative[] =
      "TNGWV_Repository_GetNativeError(2, buf, 256, &) = 0 -> 0 \"not an error\"";
  // Adds to a Case the pauses expected, one for each busy answer.
  struct BusyCase {
    Case run;
    Texts pauses;
  };
  // With "1-2=29" the first two updates are busy and the third really runs, so two pauses are
  // expected and the list left behind is 5. With 29 and then 7 there is one pause, and the first
  // list, 4, is left because only a successful update leads to its being freed.
  const BusyCase cases[] = {
      {{"busy twice, then done",
        "Object_Update:1-2=29",
        {},
        0,
        {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kBusy, kNative,
         kBusy, kNative, kUpdateWorked, kUpdated5, kNewListWorked, kClearWorked},
        {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdateBusy,
         kCallNative, kCallUpdateBusy, kCallNative, kCallUpdate, kCallFree, kCallAllocate1,
         kCallClear},
        5},
       {std::string("5000 after ") + kNative, std::string("5000 after ") + kNative}},
      {{"busy, then a final failure",
        "Object_Update:1=29,Object_Update:2=7",
        {},
        2,
        {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kBusy, kNative,
         "SS5 TNGWV_Object_Update failed! rc1 = 7\n", "SS6 Error, object update failed rc1 = 7\n",
         kClearWorked},
        {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdateBusy,
         kCallNative, "TNGWV_Object_Update(2, \"Host\", 3, 4, &) = 7 -> 0 [injected]", kCallClear},
        4},
       {std::string("5000 after ") + kNative}},
      // A query that fills in nothing leaves the text empty, not the one of
      // the attempt before.
      {{"the native error of each attempt",
        "Object_Update:1-2=29,Repository_GetNativeError:2=0:out=517",
        {},
        0,
        {kSelect, kAddWorked, kAllocateWorked, kTextGiven, kRunningIs3, kAddsWorked, kBusy, kNative,
         kBusy, "SS6 Native error, update object {517 : }\n", kUpdateWorked, kUpdated5,
         kNewListWorked, kClearWorked},
        {kCallAdd, kCallAllocate2, kCallSeverity5, kCallLookup, kCallStatus3, kCallUpdateBusy,
         kCallNative, kCallUpdateBusy,
         "TNGWV_Repository_GetNativeError(2, buf, 256, &) = 0 -> 517 [injected]", kCallUpdate,
         kCallFree, kCallAllocate1, kCallClear},
        5},
       {std::string("5000 after ") + kNative,
        "5000 after SS6 Native error, update object {517 : }"}},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.run.name);
    SelectRun run = Run(c.run.faults, c.run.args);
    Check(c.run, run);
    Texts pauses;
    // The expected pauses are built from trace messages that end in a newline, while reading the
    // file by lines has dropped it. An entry without a newline stays whole, since find then gives
    // npos and substr takes everything.
    for (const std::string& pause : c.pauses) pauses.push_back(pause.substr(0, pause.find('\n')));
    EXPECT_EQ(run.pauses, pauses);
  }
}

// Whatever number the update stores is the size of the new list; it is
// not reset between attempts.
TEST_F(UpdateTest, NewPropertyListIsAllocatedWithTheUpdateCount) {
  // Holds the one journal line that matters here; the rest of the run is checked by the other
  // tests.
  struct CountCase {
    const char* name;
    const char* faults;
    const char* new_list;
  };
  // Without ":out" an injected update stores nothing, so the count keeps its earlier value. That
  // is 0 on a first attempt, and 2 in the last case, where the busy attempt stored 2 and the
  // successful one nothing.
  const CountCase cases[] = {
      {"the real update of one object", "", "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5"},
      {"the update stores 3", "Object_Update:1=0:out=3",
       "TNGWV_ObjectPropertyList_Allocate(&0, 3) = 0 -> 5"},
      {"the update stores nothing", "Object_Update:1=0",
       "TNGWV_ObjectPropertyList_Allocate(&0, 0) = 0 -> 5"},
      {"a busy attempt stores 2, the last nothing", "Object_Update:1=29:out=2,Object_Update:2=0",
       "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 0 -> 5"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelectRun run = Run(c.faults);
    EXPECT_EQ(run.result, 0);
    // Stops the test before the index below could run past the front of a short list.
    ASSERT_GE(run.calls.size(), 2u);
    // The new list is the last call but one: only the criteria clear comes after it.
    EXPECT_EQ(run.calls[run.calls.size() - 2], c.new_list);
  }
}

// The cut happens in place, so the caller's buffer, the trace and the lookup must all show the
// same shortened text.
TEST_F(UpdateTest, StatusTextOver255CharactersIsCutTo254InTheCallersBuffer) {
  struct CutCase {
    size_t length;
    size_t looked_up;
    int number;
  };
  // The lengths sit on both sides of the limit. 255 passes whole and finds status number 9, but
  // 256 drops to 254, not 255, and so finds 8. 999 is the longest text the child's buffer of 1000
  // can hold with its terminator.
  const CutCase cases[] = {{254, 254, 8}, {255, 255, 9}, {256, 254, 8}, {999, 254, 8}};
  for (const CutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    SelectRun run = Run("", {"Host", "host1", 5, std::string(c.length, 'x')});
    std::string kept(c.looked_up, 'x');
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.status_text_after, kept);
    EXPECT_NE(run.trace.find("Status text '" + kept + "' has status number " +
                             std::to_string(c.number) + "\n"),
              std::string::npos);
    // The lookup is the fourth call, after the criteria add, the allocation and the severity add.
    // That position holds because code 5 adds a severity; with code 1 it would be the third.
    ASSERT_GE(run.calls.size(), 4u);
    EXPECT_EQ(run.calls[3], "TNGWV_StatusText_GetStatusNumber(2, \"" + kept + "\", &, 1) = 0 -> " +
                                std::to_string(c.number));
  }
}

TEST_F(UpdateTest, SuccessLineNamesTheColourOfTheCode) {
  struct IconCase {
    int32_t code;
    const char* icon;
  };
  // 0 to 6 are the codes with a name of their own. 7 is the first above them, while -1 and 99999
  // show that a negative and a large code also get "Unknown" rather than failing.
  const IconCase cases[] = {
      {0, "Normal Green"}, {1, "No color change"}, {2, "Warning Yellow"}, {3, "Minor Yellow"},
      {4, "Major Yellow"}, {5, "Critical Red"},    {6, "Down Black"},     {7, "Unknown"},
      {-1, "Unknown"},     {99999, "Unknown"},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The update itself is not carried out: codes the repository might
    // refuse still reach the success line.
    SelectRun run = Run("Object_Update:1=0:out=1", {"Host", "host1", c.code, ""});
    std::string line = "\nClass Host (StatusCode=" + std::to_string(c.code) + " Icon=" + c.icon +
                       ") updated successfully.\n\n";
    EXPECT_EQ(run.result, 0);
    // Searching for the line joined to both its neighbours also fixes its place: straight after
    // the SS5 line and straight before the SS10 one.
    EXPECT_NE(run.trace.find(kUpdateWorked + line + kNewListWorked), std::string::npos)
        << run.trace;
  }
}

TEST_F(UpdateTest, RepositoryKeepsTheNewStateAndItsHistory) {
  // The severity and status number are those expected after the step, which need not be what the
  // step itself passed in.
  struct Step {
    SelectArgs args;
    int32_t severity;
    int32_t status_no;
  };
  // Each step builds on the one before. The first stores 5 and 3. Code 1 then leaves the severity
  // at 5 while "Stopped" sets the status number to 4. The last has no text, so 4 stays while the
  // severity goes to 0.
  const Step steps[] = {
      {{"Host", "host1", 5, "Running"}, 5, 3},
      {{"Host", "host1", 1, "Stopped"}, 5, 4},
      {{"Host", "host1", 0, ""}, 0, 4},
  };
  // Counts the finished steps. It is also the expected history size, as each update adds one
  // entry.
  size_t done = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << done + 1);
    // Fatal on failure, because the later steps expect the state this one leaves.
    ASSERT_EQ(Run("", step.args).result, 0);
    ++done;
    cawv::ObjectInfo object = Object("host1");
    EXPECT_EQ(object.severity, step.severity);
    EXPECT_EQ(object.status_no, step.status_no);
    EXPECT_EQ(object.updated_by, "alice");
    std::vector<cawv::HistoryEntry> history = History("host1");
    // Must hold before back() is used, which is undefined on an empty vector. The newest entry
    // comes last, and it carries the full state, including the value the step did not change.
    ASSERT_EQ(history.size(), done);
    EXPECT_EQ(history.back().severity, step.severity);
    EXPECT_EQ(history.back().status_no, step.status_no);
    EXPECT_EQ(history.back().by, "alice");
  }
  // The criteria name host1 alone, so the other object of the class must keep its starting values
  // and have no history.
  cawv::ObjectInfo other = Object("host2");
  EXPECT_EQ(other.severity, 0);
  EXPECT_EQ(other.status_no, 0);
  EXPECT_TRUE(History("host2").empty());
}

}  // namespace
}  // namespace calvorn2_test
