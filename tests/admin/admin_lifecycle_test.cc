// The life of objects, classes and status texts after they are added: an
// operator's changes, removals that keep history, the latest changes, the
// filters of object list, and pruning the history.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../repository/sqlite_peek.h"
#include "admin_runner.h"
#include "cawvapi_codes.h"
#include "store.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// Who the tool records for an operator's change: the user the tests run as.
std::string OperatingSystemUser() {
  // The entry belongs to the C library and a later call may overwrite it, so the name is copied
  // into the returned string.
  struct passwd* entry = getpwuid(geteuid());
  // A user id without an entry, as can happen in a container, gives for example "uid 1234".
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

// For times taken from the clock, which a test cannot know beforehand. The type is checked first
// because get<std::string> throws on a value that is not a string, and such a value should only
// give false. The pattern must match the whole text but looks at its shape alone: a month 99 would
// pass.
bool IsRepositoryTime(const json& value) {
  return value.is_string() &&
         std::regex_match(value.get<std::string>(),
                          std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
}

// When a history row says it was written, and by whom.
struct Stamp {
  // Written into the database as it stands, so it must have the form 2026-03-01T10:00:00Z for the
  // time filters and the order of changes to work.
  std::string at;
  std::string by;
};

// Fixture for tests on the one repository "demo". The helpers that return nothing use ASSERT,
// which leaves only the helper itself; a caller must wrap them in ASSERT_NO_FATAL_FAILURE to stop
// as well. Json returns a value, where ASSERT is not allowed, so it reports with EXPECT and the
// test goes on.
class AdminLifecycleTest : public AdminTest {
 protected:
  // A derived fixture that overrides this has to call it first, or there is no "demo" to work on.
  void SetUp() override { CreateRepository("demo"); }

  // Commands that must succeed, to set up a case.
  void Given(const std::vector<std::vector<std::string>>& commands) const {
    // The commands run in the order given, so a class has to come before its objects. The first
    // one that fails ends the list, and its message shows the command and what it wrote to
    // standard error.
    for (const std::vector<std::string>& args : commands) {
      ProcessResult result = Admin(args);
      ASSERT_EQ(result.exit_code, 0) << Describe(args) << "\n" << result.err;
    }
  }

  // The --json answer of a command that must succeed.
  json Json(std::vector<std::string> args) const {
    // The option belongs to the tool and not to a command, so it goes in front. The list is passed
    // by value, which leaves the caller's own unchanged.
    args.insert(args.begin(), "--json");
    ProcessResult result = Admin(args);
    EXPECT_EQ(result.exit_code, 0) << Describe(args) << "\n" << result.err;
    EXPECT_EQ(result.err, "") << Describe(args);
    // A failed command may have printed nothing, on which the parser would throw. A null is
    // returned instead; the failure is already recorded above.
    return result.exit_code == 0 ? json::parse(result.out) : json();
  }

  // Writes the repository file past the tool, as the tools or an older
  // version of the library would have left it.
  void Sql(const std::string& sql) const {
    // The connection lasts for this one call, between runs of the tool, so it is gone before the
    // next command opens the file.
    RawConnection db(RepositoryFile("demo"));
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(db.Exec(sql), SQLITE_OK) << sql;
  }

  // Gives the live history rows, oldest first, these times and users, so
  // that every change has a known, distinct time without waiting for one.
  void StampHistory(const std::vector<Stamp>& stamps) const {
    // The row at offset i, counted by id, gets stamp i; rows past the end of the list keep their
    // own times. With more stamps than rows the inner SELECT finds nothing, and comparing id with
    // NULL changes no row and raises no error. Rows of removed objects are not counted, so stamps
    // for them must be set before the removal.
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      // The values are pasted into the statement without escaping, so a stamp must not contain a
      // single quote.
      ASSERT_NO_FATAL_FAILURE(Sql("UPDATE history SET updated_at = '" + stamps[i].at +
                                  "', updated_by = '" + stamps[i].by +
                                  "' WHERE id = (SELECT id FROM history ORDER BY id LIMIT 1"
                                  " OFFSET " +
                                  std::to_string(i) + ")"));
    }
  }

  // [name, at, removed] of each change, as `changes` lists them.
  json ChangeRows(std::vector<std::string> args) const {
    // The caller passes only the filters; the command and the repository are put before them.
    args.insert(args.begin(), {"changes", "demo"});
    json rows = json::array();
    for (const json& change : Json(args)) {
      // Values in braces are pushed as one array, so a row is compared by position: name, time,
      // removed.
      rows.push_back({change["name"], change["at"], change["removed"]});
    }
    return rows;
  }
};

TEST_F(AdminLifecycleTest, RemovesObjectsAndKeepsTheirHistory) {
  // The set commands make three history rows, two for h1 and then one for h3; h2 and h4 have none.
  // The removals below thus meet objects with two changes, one change and no changes.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"status", "add", "demo", "Running", "3"},
      {"object", "add", "demo", "Host", "h1"},
      {"object", "add", "demo", "Host", "h2"},
      {"object", "add", "demo", "Host", "h3"},
      {"object", "add", "demo", "Host", "h4"},
      {"object", "set", "demo", "Host", "h1", "--severity", "5"},
      {"object", "set", "demo", "Host", "h1", "--status-text", "Running"},
      {"object", "set", "demo", "Host", "h3", "--severity", "2"},
  }));
  // The stamps follow the order of the set commands: h1's severity, h1's status, h3's severity.
  ASSERT_NO_FATAL_FAILURE(StampHistory({{"2026-03-01T10:00:00Z", "calvorn2"},
                                        {"2026-03-01T10:05:00Z", "calvorn2"},
                                        {"2026-03-01T10:10:00Z", "calvorn2"}}));
  // The part about changes that stay is left out for h2, which has none, and uses the singular for
  // h3. Removing h1 a second time is an error, as the object is gone even though its changes
  // remain.
  RunSteps({
      {{"object", "remove", "demo", "Host", "h2"}, {}, 0, "removed object h2 of class Host\n"},
      {{"object", "remove", "demo", "Host", "h1"},
       {},
       0,
       "removed object h1 of class Host; its 2 changes stay in changes\n"},
      {{"object", "remove", "demo", "Host", "h3"},
       {},
       0,
       "removed object h3 of class Host; its 1 change stays in changes\n"},
      {{"object", "remove", "demo", "Host", "h1"},
       {},
       1,
       "",
       "cawvadmin: no object \"h1\" of class \"Host\"\n"},
      {{"object", "remove", "demo", "Nope", "h4"}, {}, 1, "", "cawvadmin: no class \"Nope\"\n"},
  });
  // The JSON answer gives the number of kept changes even when it is 0, where the plain line says
  // nothing of them.
  EXPECT_EQ(Json({"object", "remove", "demo", "Host", "h4"}),
            json::parse(R"({"ok": true, "class": "Host", "name": "h4", "history_kept": 0})"));
  EXPECT_EQ(StoredObjects("demo"), json::array());

  // Newest first, with the removed objects marked. A row shows both values even if one stayed the
  // same: h1's change at 10:05 touched only the status, so its severity reads 5 -> 5.
  RunSteps({{{"changes", "demo"},
             {},
             0,
             "AT                    BY        CLASS  NAME          SEVERITY"
             "                                STATUS\n"
             "2026-03-01T10:10:00Z  calvorn2  Host   h3 (removed)  0 (Normal Green) -> 2 (Warning "
             "Yellow)  0 -> 0\n"
             "2026-03-01T10:05:00Z  calvorn2  Host   h1 (removed)  5 (Critical Red) -> 5 (Critical "
             "Red)    0 -> 3 (Running)\n"
             "2026-03-01T10:00:00Z  calvorn2  Host   h1 (removed)  0 (Normal Green) -> 5 (Critical "
             "Red)    0 -> 0\n"}});

  // A new object of the old name starts afresh; the old one's rows stay
  // apart from its own.
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "add", "demo", "Host", "h1"}}));
  // The history of an object covers the one that exists now, so the two changes of the removed h1
  // must not appear under the new one.
  RunSteps({{{"object", "history", "demo", "Host", "h1"}, {}, 0, "(none)\n"}});
  EXPECT_EQ(Json({"object", "history", "demo", "Host", "h1"}), json::array());
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "set", "demo", "Host", "h1", "--severity", "6"}}));
  // The new h1 has the only live row, so this single stamp goes to it and the rows of the removed
  // objects keep their times of the day before.
  ASSERT_NO_FATAL_FAILURE(StampHistory({{"2026-03-02T08:00:00Z", "calvorn2"}}));
  // Both objects named h1 are listed side by side; the removed flag tells them apart.
  EXPECT_EQ(ChangeRows({}), json::parse(R"([
      ["h1", "2026-03-02T08:00:00Z", false],
      ["h3", "2026-03-01T10:10:00Z", true],
      ["h1", "2026-03-01T10:05:00Z", true],
      ["h1", "2026-03-01T10:00:00Z", true]])"));
  // Still one row: the two old ones were not joined to it.
  EXPECT_EQ(Json({"object", "history", "demo", "Host", "h1"}).size(), 1u);
}

TEST_F(AdminLifecycleTest, RemovesClassesWithTheirObjectsOnlyWhenForced) {
  // Host has two objects, Solo one, Empty and Spare none, which covers the plural, the singular
  // and both ways to remove an empty class. Only h1 gets a change, so Host's history has a single
  // row.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"class", "add", "demo", "Solo"},
      {"class", "add", "demo", "Empty"},
      {"class", "add", "demo", "Spare"},
      {"object", "add", "demo", "Host", "h1"},
      {"object", "add", "demo", "Host", "h2"},
      {"object", "add", "demo", "Solo", "s1"},
      {"object", "set", "demo", "Host", "h1", "--severity", "5"},
  }));
  // What must still be stored after all the refusals.
  const json all = json::parse(R"([
      ["Host", "h1", 5, 0], ["Host", "h2", 0, 0], ["Solo", "s1", 0, 0]])");
  // A class with objects is refused without --force, and the message counts them. For a class that
  // does not exist --force makes no difference.
  RunSteps({
      {{"class", "remove", "demo", "Host"},
       {},
       1,
       "",
       "cawvadmin: class \"Host\" has 2 objects; --force removes them with it, keeping their "
       "history\n"},
      {{"class", "remove", "demo", "Solo"},
       {},
       1,
       "",
       "cawvadmin: class \"Solo\" has 1 object; --force removes them with it, keeping their "
       "history\n"},
      {{"class", "remove", "demo", "Nope"}, {}, 1, "", "cawvadmin: no class \"Nope\"\n"},
      {{"class", "remove", "demo", "Nope", "--force"}, {}, 1, "", "cawvadmin: no class \"Nope\"\n"},
  });
  // The refusals must have changed neither the objects nor the classes.
  EXPECT_EQ(StoredObjects("demo"), all);
  EXPECT_EQ(Json({"class", "list", "demo"}), json::parse(R"(["Empty", "Host", "Solo", "Spare"])"));

  // An empty class goes without --force.
  RunSteps({
      {{"class", "remove", "demo", "Empty"}, {}, 0, "removed class Empty\n"},
      {{"class", "remove", "demo", "Host", "--force"},
       {},
       0,
       "removed class Host and its 2 objects\n"},
  });
  // Using --force on an empty class is allowed and reports 0 objects.
  EXPECT_EQ(Json({"class", "remove", "demo", "Spare", "--force"}),
            json::parse(R"({"ok": true, "class": "Spare", "objects_removed": 0})"));
  EXPECT_EQ(Json({"class", "remove", "demo", "Solo", "--force"}),
            json::parse(R"({"ok": true, "class": "Solo", "objects_removed": 1})"));
  EXPECT_EQ(Json({"class", "list", "demo"}), json::array());
  EXPECT_EQ(StoredObjects("demo"), json::array());

  // The class is gone by now, yet its name still works as a filter, since the changes of removed
  // objects stay listed under it.
  json changes = Json({"changes", "demo", "--class", "Host"});
  // A fatal check, because the lines below read row 0.
  ASSERT_EQ(changes.size(), 1u) << changes.dump();
  EXPECT_EQ(changes[0]["name"], "h1");
  EXPECT_EQ(changes[0]["removed"], true);
  EXPECT_EQ(changes[0]["severity_before"], 0);
  EXPECT_EQ(changes[0]["severity"], 5);
}

TEST_F(AdminLifecycleTest, RemovesStatusTextsThatNoObjectNeeds) {
  // The number 3 is held by one object, 9 by two and 7 by none, so the refusals show both the
  // singular and the plural.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"status", "add", "demo", "Running", "3"},
      {"status", "add", "demo", "Idle", "7"},
      {"status", "add", "demo", "Stopped", "9"},
      {"object", "add", "demo", "Host", "h1", "--status-no", "3"},
      {"object", "add", "demo", "Host", "h2", "--status-no", "9"},
      {"object", "add", "demo", "Host", "h3", "--status-no", "9"},
  }));
  // The common end of the refusals, from right after the word "object" or "objects".
  const std::string keep = "; --force removes it all the same; the objects keep their number\n";
  // The order matters. Running is refused while it is the only text for 3. Once Up = 3 is added,
  // Running can go, because h1's number still has a text. That leaves Up as the last one for 3, so
  // Up is refused in its turn.
  RunSteps({
      {{"status", "remove", "demo", "Running"},
       {},
       1,
       "",
       "cawvadmin: status text \"Running\" = 3 is held by 1 object" + keep},
      {{"status", "remove", "demo", "Stopped"},
       {},
       1,
       "",
       "cawvadmin: status text \"Stopped\" = 9 is held by 2 objects" + keep},
      {{"status", "remove", "demo", "Nope"}, {}, 1, "", "cawvadmin: no status text \"Nope\"\n"},
      // Nobody holds 7.
      {{"status", "remove", "demo", "Idle"}, {}, 0, "removed status text \"Idle\"\n"},
      // h1's number keeps a text.
      {{"status", "add", "demo", "Up", "3"}, {}, 0, "added status text \"Up\" = 3\n"},
      {{"status", "remove", "demo", "Running"}, {}, 0, "removed status text \"Running\"\n"},
      {{"status", "remove", "demo", "Up"},
       {},
       1,
       "",
       "cawvadmin: status text \"Up\" = 3 is held by 1 object" + keep},
      {{"status", "list", "demo"}, {}, 0, "TEXT     NUMBER\nUp       3\nStopped  9\n"},
  });
  // Up is still held by h1, so only --force can remove it.
  EXPECT_EQ(Json({"status", "remove", "demo", "Up", "--force"}),
            json::parse(R"({"ok": true, "text": "Up"})"));
  RunSteps({
      {{"status", "remove", "demo", "Stopped", "--force"},
       {},
       0,
       "removed status text \"Stopped\"\n"},
      {{"status", "list", "demo"}, {}, 0, "(none)\n"},
  });
  // The objects keep 3, 9 and 9 even though no text is left for either number.
  EXPECT_EQ(StoredObjects("demo"), json::parse(R"([
      ["Host", "h1", 0, 3], ["Host", "h2", 0, 9], ["Host", "h3", 0, 9]])"));
}

TEST_F(AdminLifecycleTest, SetsAnObjectAsTheOperatingSystemUser) {
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"status", "add", "demo", "Running", "3"},
      {"object", "add", "demo", "Host", "h1"},
  }));
  // Follows the message when the command line itself is wrong, that is with exit code 2; errors
  // about the data end with 1 and do not have it.
  const std::string usage = "Run with --help for more information.\n";
  // A set changes only what is named: the second step gives status 42 and severity stays 5, the
  // third gives severity 9 and status stays 42. Numbers without a name are accepted; an unknown
  // severity is shown as "(unknown)" and a status without a text as the bare number. Giving
  // nothing to set is refused with 1, and the two status options together with 2.
  RunSteps({
      {{"object", "set", "demo", "Host", "h1", "--severity", "5", "--status-text", "Running"},
       {},
       0,
       "set object h1 of class Host: severity 5 (Critical Red), status 3 (Running)\n"},
      {{"object", "set", "demo", "Host", "h1", "--status-no", "42"},
       {},
       0,
       "set object h1 of class Host: severity 5 (Critical Red), status 42\n"},
      {{"object", "set", "demo", "Host", "h1", "--severity", "9"},
       {},
       0,
       "set object h1 of class Host: severity 9 (unknown), status 42\n"},
      {{"object", "set", "demo", "Host", "h1"},
       {},
       1,
       "",
       "cawvadmin: nothing to set: give --severity, --status-text or --status-no\n"},
      {{"object", "set", "demo", "Host", "h1", "--status-text", "Nope"},
       {},
       1,
       "",
       "cawvadmin: no status text \"Nope\"\n"},
      {{"object", "set", "demo", "Host", "h1", "--status-text", "Running", "--status-no", "3"},
       {},
       2,
       "",
       "cawvadmin: --status-text excludes --status-no\n" + usage},
      {{"object", "set", "demo", "Host", "h9", "--severity", "1"},
       {},
       1,
       "",
       "cawvadmin: no object \"h9\" of class \"Host\"\n"},
      {{"object", "set", "demo", "Nope", "h1", "--severity", "1"},
       {},
       1,
       "",
       "cawvadmin: no class \"Nope\"\n"},
  });

  // The fourth change that succeeds, after the three above.
  json set =
      Json({"object", "set", "demo", "Host", "h1", "--severity", "2", "--status-text", "Running"});
  // The time comes from the clock, so only its form can be checked. It is then copied into the
  // expected answer, which allows everything else to be compared in one go.
  ASSERT_TRUE(IsRepositoryTime(set["object"]["updated_at"])) << set.dump();
  json expected = {{"ok", true},
                   {"object",
                    {{"class", "Host"},
                     {"name", "h1"},
                     {"severity", 2},
                     {"severity_name", "Warning Yellow"},
                     {"status_no", 3},
                     {"status_text", "Running"},
                     {"updated_by", OperatingSystemUser()},
                     {"updated_at", set["object"]["updated_at"]}}}};
  EXPECT_EQ(set, expected);

  // One row for each change made, none for those refused.
  json history = Json({"object", "history", "demo", "Host", "h1"});
  // Three accepted steps and the --json call make four rows; the five refused commands must not
  // have added one.
  ASSERT_EQ(history.size(), 4u) << history.dump();
  json values = json::array();
  for (const json& row : history) {
    EXPECT_TRUE(IsRepositoryTime(row["at"])) << row.dump();
    EXPECT_EQ(row["by"], OperatingSystemUser());
    values.push_back({row["severity"], row["status_no"]});
  }
  // The history of one object runs from oldest to newest, the opposite of `changes`.
  EXPECT_EQ(values, json::parse("[[5, 3], [5, 42], [9, 42], [2, 3]]"));
}

TEST_F(AdminLifecycleTest, ToolsUpdatesAreChangesAsAnOperatorsAre) {
  // Two objects, so that one update of the whole class has to write two history rows.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"status", "add", "demo", "Running", "3"},
      {"object", "add", "demo", "Host", "h1"},
      {"object", "add", "demo", "Host", "h2"},
  }));
  // The line end after the password ends the input line and is not part of it: the sign-on below
  // gives the password without it.
  ASSERT_EQ(Admin({"user", "add", "demo", "calvorn2", "--password-stdin"}, "Pw-1\n").exit_code, 0);
  // The whole class, as Calvorn2 updates it through the client library.
  ASSERT_EQ(setenv("CAWVAPI_HOME", home().c_str(), 1), 0);
  {
    // Declared in a block of its own, so the store is closed at the closing brace, before the tool
    // opens the same repository again.
    std::unique_ptr<Store> store;
    ASSERT_EQ(OpenStore("demo", &store), CAWV_OK);
    ASSERT_EQ(store->SignOn("calvorn2", "Pw-1"), CAWV_OK);
    ObjectChanges changes;
    changes.severity = 4;
    changes.status_no = 3;
    std::int32_t updated = 0;
    // An empty selection takes in every object of the class, here h1 and h2, hence the count of 2.
    ASSERT_EQ(store->UpdateObjects("Host", ObjectSelection{}, changes, &updated), CAWV_OK);
    ASSERT_EQ(updated, 2);
  }
  // Comes after the library's update, so h1 goes from severity 4 to 6 and its last change is the
  // operator's.
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "set", "demo", "Host", "h1", "--severity", "6"}}));

  const std::string op = OperatingSystemUser();
  // Each row gathers who made the change and the values on both sides of it, so changes by a tool
  // and by an operator can be compared in the same form.
  json rows = json::array();
  for (const json& change : Json({"changes", "demo"})) {
    rows.push_back({change["by"], change["name"], change["severity_before"], change["severity"],
                    change["status_no_before"], change["status_text"]});
  }
  // Newest first: the operator's row sees 4 and 3 as the values before, which the library's update
  // had set. It has the text Running although only the severity was changed, because a row holds
  // both values after the change.
  EXPECT_EQ(rows, json::array({{op, "h1", 4, 6, 3, "Running"},
                               {"calvorn2", "h2", 0, 4, 0, "Running"},
                               {"calvorn2", "h1", 0, 4, 0, "Running"}}));
  json updated_by = json::array();
  for (const json& object : Json({"object", "list", "demo", "--updated-since", "2000-01-01"})) {
    updated_by.push_back({object["name"], object["updated_by"]});
  }
  // The name in updated_by is that of the last change, so h2 still has the tool's. json::array is
  // needed here: plain braces around pairs that start with a string would build a JSON object
  // instead of a list.
  EXPECT_EQ(updated_by, json::array({{"h1", op}, {"h2", "calvorn2"}}));

  // The number to keep applies to each object separately. h1 has two rows and loses the older, h2
  // has one and keeps it, so 1 row is pruned in all.
  RunSteps({{{"history", "prune", "demo", "--keep", "1"}, {}, 0, "pruned 1 history row\n"}});
  json history = Json({"object", "history", "demo", "Host", "h1"});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["by"], op);
  EXPECT_EQ(history[0]["severity"], 6);
}

// Adds a fixed history to the base fixture: two changes of h1, then one of p1 and one of h2, each
// with a known time and user.
class AdminLifecycleChangesTest : public AdminLifecycleTest {
 protected:
  // Four changes, a tool's and an operator's, five minutes apart.
  void SetUp() override {
    // Creates "demo", which the commands below need. A fatal failure anywhere in SetUp keeps
    // googletest from running the test body.
    AdminLifecycleTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Given({
        {"class", "add", "demo", "Host"},
        {"class", "add", "demo", "Printer"},
        {"status", "add", "demo", "Running", "3"},
        {"object", "add", "demo", "Host", "h1"},
        {"object", "add", "demo", "Host", "h2"},
        {"object", "add", "demo", "Printer", "p1"},
        {"object", "set", "demo", "Host", "h1", "--severity", "5"},
        {"object", "set", "demo", "Host", "h1", "--status-text", "Running"},
        {"object", "set", "demo", "Printer", "p1", "--severity", "2"},
        {"object", "set", "demo", "Host", "h2", "--status-no", "42"},
    }));
    // One stamp for each of the four set commands, in the same order. The names are written
    // straight into the rows, so these users do not have to exist in the repository.
    ASSERT_NO_FATAL_FAILURE(StampHistory({{"2026-03-01T10:00:00Z", "calvorn2"},
                                          {"2026-03-01T10:05:00Z", "calvorn2"},
                                          {"2026-03-01T10:10:00Z", "wrenfold"},
                                          {"2026-03-01T10:15:00Z", "ops"}}));
  }
};

TEST_F(AdminLifecycleChangesTest, ShowsTheValuesBeforeAndAfterNewestFirst) {
  // The time alone decides the order, not class or object: p1's row stands between those of h2 and
  // h1.
  RunSteps({{{"changes", "demo"},
             {},
             0,
             "AT                    BY        CLASS    NAME  SEVERITY"
             "                                STATUS\n"
             "2026-03-01T10:15:00Z  ops       Host     h2    0 (Normal Green) -> 0 (Normal "
             "Green)    0 -> 42\n"
             "2026-03-01T10:10:00Z  wrenfold  Printer  p1    0 (Normal Green) -> 2 (Warning "
             "Yellow)  0 -> 0\n"
             "2026-03-01T10:05:00Z  calvorn2  Host     h1    5 (Critical Red) -> 5 (Critical "
             "Red)    0 -> 3 (Running)\n"
             "2026-03-01T10:00:00Z  calvorn2  Host     h1    0 (Normal Green) -> 5 (Critical "
             "Red)    0 -> 0\n"}});
  // Fixes the complete JSON form of a change. A status number without a text, here 0 and 42, has
  // null and not an empty string.
  EXPECT_EQ(Json({"changes", "demo", "--limit", "2"}), json::parse(R"([
      {"at": "2026-03-01T10:15:00Z", "by": "ops", "class": "Host", "name": "h2",
       "removed": false,
       "severity_before": 0, "severity_name_before": "Normal Green",
       "severity": 0, "severity_name": "Normal Green",
       "status_no_before": 0, "status_text_before": null,
       "status_no": 42, "status_text": null},
      {"at": "2026-03-01T10:10:00Z", "by": "wrenfold", "class": "Printer", "name": "p1",
       "removed": false,
       "severity_before": 0, "severity_name_before": "Normal Green",
       "severity": 2, "severity_name": "Warning Yellow",
       "status_no_before": 0, "status_text_before": null,
       "status_no": 0, "status_text": null}])"));
  // For Host the newest two are h2 at 10:15 and h1 at 10:05, so index 1 is the change that set
  // Running. Its severity before is 5, from h1's first change.
  json running = Json({"changes", "demo", "--class", "Host", "--limit", "2"}).at(1);
  EXPECT_EQ(running["status_no_before"], 0);
  EXPECT_EQ(running["status_no"], 3);
  EXPECT_EQ(running["status_text"], "Running");
  EXPECT_EQ(running["severity_before"], 5);
}

TEST_F(AdminLifecycleChangesTest, TakesTheValuesBeforeFromTheRowBeforeWhenNotKept) {
  // As an older version wrote them: only the values after each change.
  ASSERT_NO_FATAL_FAILURE(Sql("UPDATE history SET severity_before = NULL, status_before = NULL"));
  // The values before are taken from the preceding row of the same object. h1's change at 10:05
  // finds 5 and 0 in its row of 10:00. The oldest row of an object has none to look at, so its
  // values before are unknown and shown as "?", not as 0.
  RunSteps({{{"changes", "demo", "--class", "Host"},
             {},
             0,
             "AT                    BY        CLASS  NAME  SEVERITY                              "
             "STATUS\n"
             "2026-03-01T10:15:00Z  ops       Host   h2    ? -> 0 (Normal Green)                 "
             "? -> 42\n"
             "2026-03-01T10:05:00Z  calvorn2  Host   h1    5 (Critical Red) -> 5 (Critical Red)  "
             "0 -> 3 (Running)\n"
             "2026-03-01T10:00:00Z  calvorn2  Host   h1    ? -> 5 (Critical Red)                 "
             "? -> 0\n"}});
  // Index 2 is the oldest of the three Host rows, h1's first. Where the table prints "?", JSON has
  // null for the numbers and for their names.
  json first = Json({"changes", "demo", "--class", "Host"}).at(2);
  EXPECT_EQ(first["severity_before"], nullptr);
  EXPECT_EQ(first["severity_name_before"], nullptr);
  EXPECT_EQ(first["status_no_before"], nullptr);
  EXPECT_EQ(first["status_text_before"], nullptr);

  // Removing the object keeps what could be told of them.
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "remove", "demo", "Host", "h1"}}));
  // Collected after h1 was removed, to see whether values that could be worked out from
  // neighbouring rows are still there.
  json before = json::array();
  for (const json& change : Json({"changes", "demo", "--class", "Host"})) {
    before.push_back({change["name"], change["removed"], change["severity_before"],
                      change["status_no_before"], change["status_no"]});
  }
  // h1's later change still has 5 and 0 as the values before, and its first one still has none;
  // the removal must not turn an unknown value into a number.
  EXPECT_EQ(before, json::parse(R"([["h2", false, null, null, 42],
                                    ["h1", true, 5, 0, 3],
                                    ["h1", true, null, null, 0]])"));
}

TEST_F(AdminLifecycleChangesTest, FiltersByTimeClassAndCount) {
  struct Case {
    std::vector<std::string> args;
    json rows;  // [name, at, removed]
  };
  // The four changes of the fixture as rows to build the expected lists from.
  const json p1 = {"p1", "2026-03-01T10:10:00Z", false};
  const json h1_second = {"h1", "2026-03-01T10:05:00Z", false};
  const json h1_first = {"h1", "2026-03-01T10:00:00Z", false};
  const json h2 = {"h2", "2026-03-01T10:15:00Z", false};
  // A limit of 0 means no limit. The limit counts after the other filters: two for Host gives h2
  // and h1, passing over p1 between them. A class that does not exist gives an empty list and no
  // error. Single rows are wrapped with json::array, because braces around one JSON value may copy
  // it instead of making a list of one.
  const std::vector<Case> cases = {
      {{}, {h2, p1, h1_second, h1_first}},
      {{"--limit", "0"}, {h2, p1, h1_second, h1_first}},
      {{"--limit", "3"}, {h2, p1, h1_second}},
      {{"--class", "Printer"}, json::array({p1})},
      {{"--class", "Host", "--limit", "2"}, {h2, h1_second}},
      {{"--class", "Nobody"}, json::array()},
      {{"--since", "2000-01-01"}, {h2, p1, h1_second, h1_first}},
      {{"--since", "2999-01-01"}, json::array()},
      // At or after.
      {{"--since", "2026-03-01T10:05:00Z"}, {h2, p1, h1_second}},
      {{"--since", "2026-03-01T10:05:01Z", "--class", "Host"}, json::array({h2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    EXPECT_EQ(ChangeRows(c.args), c.rows);
  }

  // No changes in the range is a normal result with exit code 0. A time that cannot be read is a
  // mistake in the command line, and that includes 2026-02-30, which has the right form but is not
  // a day.
  RunSteps({
      {{"changes", "demo", "--since", "2999-01-01"}, {}, 0, "(none)\n"},
      {{"changes", "demo", "--since", "yesterday"},
       {},
       2,
       "",
       "cawvadmin: --since: must be a date (2026-12-18), a time (2026-12-18T09:30:00Z) or an age "
       "(90s, 15m, 12h, 7d, 2w), not \"yesterday\"\n"
       "Run with --help for more information.\n"},
      {{"changes", "demo", "--since", "2026-02-30"},
       {},
       2,
       "",
       "cawvadmin: --since: must be a date (2026-12-18), a time (2026-12-18T09:30:00Z) or an age "
       "(90s, 15m, 12h, 7d, 2w), not \"2026-02-30\"\n"
       "Run with --help for more information.\n"},
  });

  // A removed object's changes stay under its class.
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "remove", "demo", "Host", "h1"}}));
  EXPECT_EQ(ChangeRows({"--class", "Host"}), json::parse(R"([
      ["h2", "2026-03-01T10:15:00Z", false],
      ["h1", "2026-03-01T10:05:00Z", true],
      ["h1", "2026-03-01T10:00:00Z", true]])"));
  // All three filters together: the time drops h1's change of 10:00, which leaves exactly the two
  // that the limit allows.
  EXPECT_EQ(ChangeRows({"--class", "Host", "--since", "2026-03-01T10:05:00Z", "--limit", "2"}),
            json::parse(R"([["h2", "2026-03-01T10:15:00Z", false],
                            ["h1", "2026-03-01T10:05:00Z", true]])"));
}

TEST_F(AdminLifecycleChangesTest, ShowsTwentyUnlessToldOtherwise) {
  // Twenty-two more changes of p1, as a tool would make them, a minute apart.
  std::string rows;
  // Minutes 20 to 41, all of two digits, so they fit the time format without padding, and all
  // later than the four changes of the fixture.
  for (int minute = 20; minute < 42; ++minute) {
    if (!rows.empty()) rows += ", ";
    // The history refers to objects by id, so the id of p1 is looked up by name, which is unique
    // among the fixture's objects.
    rows +=
        "((SELECT id FROM objects WHERE name = 'p1'), '2026-03-01T10:" + std::to_string(minute) +
        ":00Z', 'calvorn2', 1, 0, 1, 0)";
  }
  ASSERT_NO_FATAL_FAILURE(
      Sql("INSERT INTO history (object_id, updated_at, updated_by, severity, status_no,"
          " severity_before, status_before) VALUES " +
          rows));
  json shown = Json({"changes", "demo"});
  // The newest 20 of 26 rows are minutes 41 down to 22.
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown.front()["at"], "2026-03-01T10:41:00Z");
  EXPECT_EQ(shown.back()["at"], "2026-03-01T10:22:00Z");
  // The 22 new rows and the 4 of the fixture.
  EXPECT_EQ(Json({"changes", "demo", "--limit", "0"}).size(), 26u);
  // One row more than the default reaches minute 21, so the limit can also go past 20.
  EXPECT_EQ(Json({"changes", "demo", "--limit", "21"}).back()["at"], "2026-03-01T10:21:00Z");
}

TEST_F(AdminLifecycleChangesTest, ObjectHistoryShowsStatusTexts) {
  // Oldest first, and with the values after each change only. The text comes from the status
  // number, so 0 stays bare and 3 becomes "3 (Running)".
  RunSteps({{{"object", "history", "demo", "Host", "h1"},
             {},
             0,
             "AT                    BY        SEVERITY          STATUS\n"
             "2026-03-01T10:00:00Z  calvorn2  5 (Critical Red)  0\n"
             "2026-03-01T10:05:00Z  calvorn2  5 (Critical Red)  3 (Running)\n"}});
  EXPECT_EQ(Json({"object", "history", "demo", "Host", "h1"}), json::parse(R"([
      {"at": "2026-03-01T10:00:00Z", "by": "calvorn2", "severity": 5, "status_no": 0,
       "status_text": null},
      {"at": "2026-03-01T10:05:00Z", "by": "calvorn2", "severity": 5, "status_no": 3,
       "status_text": "Running"}])"));
}

TEST_F(AdminLifecycleTest, ListsObjectsThatPassEveryFilter) {
  // The two set commands repeat the severity the object already has. They still count as updates,
  // so h1 and p1 get a time of update while the other three stay "never" updated.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"class", "add", "demo", "Printer"},
      {"status", "add", "demo", "Running", "3"},
      {"object", "add", "demo", "Host", "h1", "--severity", "5", "--status-no", "3"},
      {"object", "add", "demo", "Host", "h2", "--severity", "2"},
      {"object", "add", "demo", "Host", "H3"},
      {"object", "add", "demo", "Host", "web10", "--severity", "5", "--status-no", "42"},
      {"object", "add", "demo", "Printer", "p1", "--severity", "2", "--status-no", "3"},
      {"object", "set", "demo", "Host", "h1", "--severity", "5"},
      {"object", "set", "demo", "Printer", "p1", "--severity", "2"},
  }));
  // An empty updated_at marks an object that was not updated since it was added. The WHERE leaves
  // those alone, so only h1 gets March 1 and p1 March 5.
  ASSERT_NO_FATAL_FAILURE(
      Sql("UPDATE objects SET updated_by = 'calvorn2', updated_at = CASE name"
          " WHEN 'h1' THEN '2026-03-01T10:00:00Z' ELSE '2026-03-05T10:00:00Z' END"
          " WHERE updated_at <> ''"));

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;  // "Class/name", in the order listed
  };
  // Repeated --severity options widen the choice, while different filters narrow it together. Name
  // patterns are case-sensitive: h* leaves out H3, which [hH][0-9] takes in. The listing sorts
  // capitals first, so H3 comes before h1. A date filter includes its own moment and passes over
  // objects without an update time.
  const std::vector<Case> cases = {
      {{}, {"Host/H3", "Host/h1", "Host/h2", "Host/web10", "Printer/p1"}},
      {{"--severity", "5"}, {"Host/h1", "Host/web10"}},
      {{"--severity", "5", "--severity", "2"}, {"Host/h1", "Host/h2", "Host/web10", "Printer/p1"}},
      {{"--severity", "4"}, {}},
      {{"--status-text", "Running"}, {"Host/h1", "Printer/p1"}},
      {{"--status-text", "Running", "--class", "Printer"}, {"Printer/p1"}},
      {{"--updated-since", "2026-03-03"}, {"Printer/p1"}},
      {{"--updated-since", "2026-03-01T10:00:00Z"}, {"Host/h1", "Printer/p1"}},
      {{"--updated-since", "2999-01-01"}, {}},
      {{"--name", "h*"}, {"Host/h1", "Host/h2"}},
      {{"--name", "?3"}, {"Host/H3"}},
      {{"--name", "[hH][0-9]"}, {"Host/H3", "Host/h1", "Host/h2"}},
      {{"--name", "web1[1-9]"}, {}},
      // An empty pattern is a pattern: it matches no name, since none is empty.
      {{"--name", ""}, {}},
      {{"--name", "*1*"}, {"Host/h1", "Host/web10", "Printer/p1"}},
      {{"--name", "*1*", "--class", "Host", "--severity", "5", "--status-text", "Running"},
       {"Host/h1"}},
      {{"--name", "h*", "--severity", "2"}, {"Host/h2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"object", "list", "demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Describe(args));
    std::vector<std::string> names;
    for (const json& object : Json(args)) {
      // Class and name are joined, so the expected lists check the order as well as the choice.
      names.push_back(object["class"].get<std::string>() + "/" + object["name"].get<std::string>());
    }
    EXPECT_EQ(names, c.names);
  }

  // The order follows the names, not the options: H3 with severity 0 comes first though 0 was
  // asked for last. An unknown class or status text is an error here, whereas `changes` answers an
  // unknown class with an empty list.
  RunSteps({
      {{"object", "list", "demo", "--updated-since", "2026-03-03"},
       {},
       0,
       "CLASS    NAME  SEVERITY            STATUS       UPDATED\n"
       "Printer  p1    2 (Warning Yellow)  3 (Running)  2026-03-05T10:00:00Z by calvorn2\n"},
      {{"object", "list", "demo", "--class", "Host", "--severity", "2", "--severity", "0"},
       {},
       0,
       "CLASS  NAME  SEVERITY            STATUS  UPDATED\n"
       "Host   H3    0 (Normal Green)    0       never\n"
       "Host   h2    2 (Warning Yellow)  0       never\n"},
      {{"object", "list", "demo", "--name", "x*"}, {}, 0, "(none)\n"},
      {{"object", "list", "demo", "--status-text", "Nope"},
       {},
       1,
       "",
       "cawvadmin: no status text \"Nope\"\n"},
      {{"object", "list", "demo", "--class", "Nope", "--name", "h*"},
       {},
       1,
       "",
       "cawvadmin: no class \"Nope\"\n"},
      {{"object", "list", "demo", "--updated-since", "soon"},
       {},
       2,
       "",
       "cawvadmin: --updated-since: must be a date (2026-12-18), a time (2026-12-18T09:30:00Z) "
       "or an age (90s, 15m, 12h, 7d, 2w), not \"soon\"\n"
       "Run with --help for more information.\n"},
  });
}

TEST_F(AdminLifecycleTest, PrunesHistoryByAgeOrByCount) {
  // Eight set commands make rows 1 to 3 for h1, 4 and 5 for h2, and 6 to 8 for h3.
  ASSERT_NO_FATAL_FAILURE(Given({
      {"class", "add", "demo", "Host"},
      {"object", "add", "demo", "Host", "h1"},
      {"object", "add", "demo", "Host", "h2"},
      {"object", "add", "demo", "Host", "h3"},
      {"object", "set", "demo", "Host", "h1", "--severity", "1"},
      {"object", "set", "demo", "Host", "h1", "--severity", "2"},
      {"object", "set", "demo", "Host", "h1", "--severity", "3"},
      {"object", "set", "demo", "Host", "h2", "--severity", "4"},
      {"object", "set", "demo", "Host", "h2", "--severity", "5"},
      {"object", "set", "demo", "Host", "h3", "--severity", "6"},
      {"object", "set", "demo", "Host", "h3", "--status-no", "3"},
      {"object", "set", "demo", "Host", "h3", "--severity", "0"},
  }));
  std::vector<Stamp> days;
  // Row n is stamped noon on March n, so a date in the expectations tells which command wrote the
  // row. The days have one digit, which the fixed 0 in the text relies on.
  for (int day = 1; day <= 8; ++day) {
    days.push_back({"2026-03-0" + std::to_string(day) + "T12:00:00Z", "calvorn2"});
  }
  // Has to run before h3 is removed, because the stamps reach live rows only.
  ASSERT_NO_FATAL_FAILURE(StampHistory(days));
  ASSERT_NO_FATAL_FAILURE(Given({{"object", "remove", "demo", "Host", "h3"}}));
  // As an older version wrote them: only the values after each change.
  ASSERT_NO_FATAL_FAILURE(Sql("UPDATE history SET severity_before = NULL, status_before = NULL"));

  const std::string usage = "Run with --help for more information.\n";
  // Exactly one of --before and --keep must be given. Keeping 2 rows for each object takes one of
  // h1's three and one of h3's three and leaves h2's two alone, so 2 are pruned; the history of a
  // removed object is pruned like any other.
  RunSteps({
      {{"history", "prune", "demo"},
       {},
       2,
       "",
       "cawvadmin: --before or --keep is required\n" + usage},
      {{"history", "prune", "demo", "--before", "2026-03-05", "--keep", "1"},
       {},
       2,
       "",
       "cawvadmin: --before excludes --keep\n" + usage},
      {{"history", "prune", "demo", "--keep", "2"}, {}, 0, "pruned 2 history rows\n"},
  });
  // [name, at, severity before, severity] of what is left.
  auto left = [this] {
    json rows = json::array();
    for (const json& change : Json({"changes", "demo"})) {
      rows.push_back({change["name"], change["at"], change["severity_before"], change["severity"]});
    }
    return rows;
  };
  // h1's oldest row left still knows the values before it, from the row
  // pruned; h2's first row never knew them.
  EXPECT_EQ(left(), json::parse(R"([
      ["h3", "2026-03-08T12:00:00Z", 6, 0],
      ["h3", "2026-03-07T12:00:00Z", 6, 6],
      ["h2", "2026-03-05T12:00:00Z", 4, 5],
      ["h2", "2026-03-04T12:00:00Z", null, 4],
      ["h1", "2026-03-03T12:00:00Z", 2, 3],
      ["h1", "2026-03-02T12:00:00Z", 1, 2]])"));

  // The row at exactly the given time stays. Older ones are h1's of March 2 and 3 and h2's of
  // March 4, which makes 3.
  EXPECT_EQ(Json({"history", "prune", "demo", "--before", "2026-03-05T12:00:00Z"}),
            json::parse(R"({"ok": true, "pruned": 3})"));
  // h3 is the only object left with two rows and loses the older. Finding nothing old enough is a
  // success that reports 0.
  RunSteps({
      {{"history", "prune", "demo", "--keep", "1"}, {}, 0, "pruned 1 history row\n"},
      {{"history", "prune", "demo", "--before", "2000-01-01"}, {}, 0, "pruned 0 history rows\n"},
  });
  // h2's row still shows 4 as the severity before, although the row it came from was pruned in the
  // step before.
  EXPECT_EQ(left(), json::parse(R"([
      ["h3", "2026-03-08T12:00:00Z", 6, 0],
      ["h2", "2026-03-05T12:00:00Z", 4, 5]])"));
  // h1 itself still exists; only its history is empty, so this is an empty list and not an error.
  EXPECT_EQ(Json({"object", "history", "demo", "Host", "h1"}), json::array());

  // Keeping 0 clears the history completely, here the last rows of h2 and h3.
  EXPECT_EQ(Json({"history", "prune", "demo", "--keep", "0"}),
            json::parse(R"({"ok": true, "pruned": 2})"));
  EXPECT_EQ(left(), json::array());
}

}  // namespace
}  // namespace cawv::test
