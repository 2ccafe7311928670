// Updates, status numbers and the native error: what reaches the store and
// what a failure leaves behind.
#include <regex>
#include <string>

#include "api_test_fixture.h"
#include "sqlite_peek.h"

namespace cawv::test {
namespace {

using ObjectUpdateTest = ApiTest;

// Changes objects over the C interface and reads the outcome back through a LocalRepository that
// is open on the same database, so what is checked has reached the store and not just the session.
// Outputs are set beforehand to values no call here would store, such as 42 or -1, to show that a
// failure leaves them alone. Later tests look up status numbers and read the native error. Times
// depend on the clock, so this helper checks only their form: UTC to the second, as in
// 2000-01-31T12:00:00Z.
bool IsUtcTimestamp(const std::string& text) {
  return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

TEST_F(ObjectUpdateTest, OnlyTheListedPropertiesChange) {
  LocalRepository repo = MakeDemo();
  repo.AddObject("Host", "web", 4, 9);
  Session session = SignOn();
  // The rows build on each other, starting from severity 4 and status 9. The first sets severity 5
  // and leaves the 9, the second sets status 3 and leaves the 5, so changing their order changes
  // the values expected. The last row uses both ends of the 32-bit range; the smallest is written
  // as a difference because 2147483648 does not fit an int.
  struct Case {
    std::optional<std::int32_t> severity;
    std::optional<std::int32_t> status_no;
    std::int32_t severity_after;
    std::int32_t status_after;
  } cases[] = {
      {5, std::nullopt, 5, 9},
      {std::nullopt, 3, 5, 3},
      {0, 7, 0, 7},
      {std::nullopt, std::nullopt, 0, 7},
      {-2147483647 - 1, 2147483647, -2147483647 - 1, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("severity " + (c.severity ? std::to_string(*c.severity) : "-") + " status " +
                 (c.status_no ? std::to_string(*c.status_no) : "-"));
    std::int32_t count = 0;
    ASSERT_EQ(Update(session.repository, "Host", "web", c.severity, c.status_no, &count), CAWV_OK);
    // The row with an empty property list counts as well: nothing changes, but the object is
    // matched and reported as updated.
    EXPECT_EQ(count, 1);
    ObjectInfo web = repo.GetObject("Host", "web");
    EXPECT_EQ(web.severity, c.severity_after);
    EXPECT_EQ(web.status_no, c.status_after);
    EXPECT_EQ(web.updated_by, "alice");
    EXPECT_TRUE(IsUtcTimestamp(web.updated_at)) << web.updated_at;
  }
  // The other objects, the one of the same name in another class included,
  // were not touched.
  for (const ObjectInfo& other : repo.ListObjects()) {
    if (other.name == "web") continue;
    SCOPED_TRACE(other.class_name + "/" + other.name);
    EXPECT_EQ(other.updated_by, "");
    EXPECT_TRUE(repo.History(other.class_name, other.name).empty());
  }
}

TEST_F(ObjectUpdateTest, EveryUpdateAddsOneHistoryRowPerObject) {
  LocalRepository repo = MakeDemo();
  repo.AddUser("bob", "pw");
  Session alice = SignOn();
  Session bob = SignOn("demo", "bob", "pw", "bob");
  std::int32_t count = 0;
  ASSERT_EQ(Update(alice.repository, "Host", "host1", 2, 3, &count), CAWV_OK);
  ASSERT_EQ(Update(bob.repository, "Host", "host1", 4, std::nullopt, &count), CAWV_OK);
  // A null object name means every object of the class, here the three hosts.
  ASSERT_EQ(Update(alice.repository, "Host", nullptr, std::nullopt, 7, &count), CAWV_OK);
  EXPECT_EQ(count, 3);

  std::vector<HistoryEntry> history = repo.History("Host", "host1");
  ASSERT_EQ(history.size(), 3u);
  // The entries run oldest first and hold the full state after each update. Bob sets only the
  // severity, so status 3 is carried over from alice's first one; her second sets only the status
  // and keeps his 4.
  struct Expected {
    const char* by;
    std::int32_t severity;
    std::int32_t status_no;
  } expected[] = {{"alice", 2, 3}, {"bob", 4, 3}, {"alice", 4, 7}};
  for (std::size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(history[i].by, expected[i].by);
    EXPECT_EQ(history[i].severity, expected[i].severity);
    EXPECT_EQ(history[i].status_no, expected[i].status_no);
    EXPECT_TRUE(IsUtcTimestamp(history[i].at)) << history[i].at;
  }
  EXPECT_EQ(repo.History("Host", "host2").size(), 1u);
  // The object of the same name in Disk exists, or History would throw, but it has no entry.
  EXPECT_TRUE(repo.History("Disk", "host1").empty());
}

TEST_F(ObjectUpdateTest, AFailedUpdateChangesNothingAndStoresNoCount) {
  LocalRepository repo = MakeDemo();
  // A class without objects separates the two errors: the class is known, so the answer is "no
  // match" and not "unknown class".
  repo.AddClass("Empty");
  Session session = SignOn();
  // The class is checked first, and its name must match in case, so "host" is unknown although
  // "Host" exists.
  struct Case {
    const char* class_name;
    const char* object_name;
    std::int32_t expected;
  } cases[] = {
      {"Printer", "host1", CAWV_E_UNKNOWN_CLASS}, {"host", "host1", CAWV_E_UNKNOWN_CLASS},
      {"Printer", nullptr, CAWV_E_UNKNOWN_CLASS}, {"Host", "host9", CAWV_E_NO_MATCH},
      {"Empty", nullptr, CAWV_E_NO_MATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.class_name) + "/" + (c.object_name ? c.object_name : "*"));
    std::int32_t count = 42;
    EXPECT_EQ(Update(session.repository, c.class_name, c.object_name, 1, 1, &count), c.expected);
    EXPECT_EQ(count, 42);
  }
  for (const ObjectInfo& object : repo.ListObjects()) {
    EXPECT_EQ(object.updated_by, "") << object.name;
  }
}

TEST_F(ObjectUpdateTest, AStoreFailureRollsBackAndTellsTheEngineMessage) {
  LocalRepository repo = MakeDemo();
  {
    RawConnection raw(DatabasePath());
    // The trigger stops only the update of host3. RAISE(ABORT) undoes the statement that failed
    // and leaves the transaction open, so earlier changes vanish only if the library rolls the
    // transaction back.
    ASSERT_EQ(raw.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON objects WHEN old.name = 'host3'"
                       " BEGIN SELECT RAISE(ABORT, 'host3 is frozen'); END"),
              SQLITE_OK);
  }
  Session session = SignOn();
  std::int32_t count = 42;
  EXPECT_EQ(Update(session.repository, "Host", nullptr, 6, std::nullopt, &count), CAWV_E_STORAGE);
  EXPECT_EQ(count, 42);
  char text[256];  // the native message
  std::int32_t number = 0;
  // The rollback has already happened by now, and the message must still be that of the failed
  // statement.
  ASSERT_EQ(TNGWV_Repository_GetNativeError(session.repository, text, sizeof text, &number),
            CAWV_OK);
  EXPECT_STREQ(text, "host3 is frozen");
  // This is the engine's primary result code, not the extended one that names the trigger.
  EXPECT_EQ(number, SQLITE_CONSTRAINT);
  // host1 and host2 came before host3 in the same transaction.
  for (const ObjectInfo& object : repo.ListObjects("Host")) {
    EXPECT_EQ(object.severity, 0) << object.name;
    EXPECT_TRUE(repo.History("Host", object.name).empty()) << object.name;
  }
  // The connection goes on working.
  EXPECT_EQ(Update(session.repository, "Host", "host1", 6, std::nullopt, &count), CAWV_OK);
}

TEST_F(ObjectUpdateTest, StatusTextsGiveTheirNumbers) {
  LocalRepository repo = MakeDemo();
  repo.AddStatusText(std::string(255, 's'), 255);
  Session session = SignOn();
  std::string longest(255, 's');
  std::string too_long(256, 's');
  // Texts must match exactly: another case or a trailing blank makes them unknown. One character
  // over 255 gives an error of its own, and a failure leaves number at -1.
  struct Case {
    const char* text;
    std::int32_t expected;
    std::int32_t number;
  } cases[] = {
      {"Running", CAWV_OK, 3},
      {"Up", CAWV_OK, 3},
      {"Stopped", CAWV_OK, 7},
      {longest.c_str(), CAWV_OK, 255},
      {"running", CAWV_E_UNKNOWN_STATUS_TEXT, -1},
      {"Running ", CAWV_E_UNKNOWN_STATUS_TEXT, -1},
      {"", CAWV_E_UNKNOWN_STATUS_TEXT, -1},
      {too_long.c_str(), CAWV_E_TEXT_TOO_LONG, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    std::int32_t number = -1;
    EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, c.text, &number, 1), c.expected);
    EXPECT_EQ(number, c.number);
  }
  std::int32_t number = -1;
  // The text is known, so it is the last argument, 0 instead of 1, that makes the call invalid.
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Up", &number, 0),
            CAWV_E_INVALID_ARGUMENT);
  EXPECT_EQ(number, -1);
}

TEST_F(ObjectUpdateTest, TheNativeErrorIsCutToTheBuffer) {
  MakeDemo();
  Session session = SignOn();
  // The size includes the terminator. The message has 12 characters, so 13 holds it whole, 12 cuts
  // it to 11, and 1 leaves room for the terminator alone.
  struct Case {
    std::int32_t size;
    const char* expected;
  } cases[] = {{1, ""},
               {2, "n"},
               {5, "not "},
               {12, "not an erro"},
               {13, "not an error"},
               {256, "not an error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    // The string is one longer than the size passed on. A write past that size would replace the
    // last #, which is checked below.
    std::string buffer(static_cast<std::size_t>(c.size) + 1, '#');  // one guard byte
    std::int32_t number = -1;
    EXPECT_EQ(TNGWV_Repository_GetNativeError(session.repository, buffer.data(), c.size, &number),
              CAWV_OK);
    EXPECT_STREQ(buffer.c_str(), c.expected);
    EXPECT_EQ(buffer.back(), '#');
    EXPECT_EQ(number, 0);
  }
}

}  // namespace
}  // namespace cawv::test
