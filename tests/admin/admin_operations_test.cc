// The commands that look after a repository as a whole: summary, info,
// list, backup and cost set, and the limits of the tools that use it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_runner.h"
#include "cawvapi_codes.h"
#include "store.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sorted because the order of a directory_iterator is unspecified. Hidden files are included, so a
// temporary file left behind shows up in the comparisons.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AdminOperationsTest : public AdminTest {
 protected:
  // For steps that merely prepare a test. A failed ASSERT leaves this function, not the test that
  // called it, so the message carries the command line and its stderr to show where things first
  // went wrong.
  void Run(const std::vector<std::string>& args, const std::optional<std::string>& input = {}) {
    ProcessResult result = Admin(args, input);
    ASSERT_EQ(result.exit_code, 0) << Describe(args) << "\n" << result.err;
  }

  // Host: two objects at 0 and one at 5; Service: one at 3; Empty: none.
  void AddSummaryObjects() {
    CreateRepository("demo");
    // Empty gets no objects on purpose: the text table leaves such a class out, while the JSON
    // lists it with a total of 0.
    for (const char* cls : {"Host", "Service", "Empty"}) Run({"class", "add", "demo", cls});
    Run({"object", "add", "demo", "Host", "h1"});
    Run({"object", "add", "demo", "Host", "h2"});
    Run({"object", "add", "demo", "Host", "h3", "--severity", "5"});
    Run({"object", "add", "demo", "Service", "s1", "--severity", "3"});
  }

  // A directory of its own beside the repositories, for backups.
  std::string BackupDir() const {
    // Kept outside the home so that backups are not taken for repositories by list. Calling it
    // again is harmless, as create_directories() accepts a directory that exists.
    std::string dir = (fs::path(home()).parent_path() / "backups").string();
    fs::create_directories(dir);
    return dir;
  }

  // Full blocks, followed by at most one narrower block that stands for the remaining eighths of a
  // column.
  static std::string Bar(int full, const char* eighth = "") {
    return Repeated("\xe2\x96\x88", full) + eighth;
  }
};

// Classes go by name and severities by number. The last rows add up the classes: the 2 at severity
// 0 are both Host's, and the single Service object appears again under 3. No row stands for a
// count of zero.
const std::string kSummaryPlain = Lines({
    "CLASS          SEVERITY          OBJECTS",
    "Host           0 (Normal Green)        2",
    "Host           5 (Critical Red)        1",
    "Service        3 (Minor Yellow)        1",
    "(all classes)  0 (Normal Green)        2",
    "(all classes)  3 (Minor Yellow)        1",
    "(all classes)  5 (Critical Red)        1",
});

TEST_F(AdminOperationsTest, SummaryThroughAPipeIsThePlainTable) {
  AddSummaryObjects();
  // With --class the rows for all classes cover just the chosen one, so the severity 3 of Service
  // is gone from both parts. A class without objects gives (none) and exit code 0; an unknown
  // class or repository fails.
  RunSteps({
      {{"summary", "demo"}, {}, 0, kSummaryPlain},
      {{"summary", "demo", "--class", "Host"},
       {},
       0,
       Lines({
           "CLASS          SEVERITY          OBJECTS",
           "Host           0 (Normal Green)        2",
           "Host           5 (Critical Red)        1",
           "(all classes)  0 (Normal Green)        2",
           "(all classes)  5 (Critical Red)        1",
       })},
      {{"summary", "demo", "--class", "Empty"}, {}, 0, "(none)\n"},
      {{"summary", "demo", "--class", "Nope"}, {}, 1, "", "cawvadmin: no class \"Nope\"\n"},
      {{"summary", "nope"}, {}, 1, "", "cawvadmin: no repository named \"nope\"\n"},
  });
  // Checked apart from the table so that a stray colour code or bar is named as such. The two
  // bytes searched for begin each of the block characters that Bar() and the rows below use.
  ProcessResult piped = Admin({"summary", "demo"});
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(piped.out.find("\xe2\x96"), std::string::npos);
}

TEST_F(AdminOperationsTest, SummaryOnATerminalDrawsBars) {
  AddSummaryObjects();
  // 100 columns leave the bar its full 40; Host's 2 of 3 are 26 5/8 blocks.
  struct Row {
    // The same text as the row of the plain table; on a terminal two spaces and the bar are added
    // behind it.
    std::string cells;
    const char* sgr;
    std::string bar;
  };
  // A bar is the share within its own class, measured in eighths of a column and rounded to the
  // nearest. Of 40 columns, or 320 eighths, 2 of 3 is 213.3, so 213: 26 full blocks and 5 eighths.
  // 1 of 3 is 106.7, so 107: 13 blocks and 3 eighths. Service has one object of one and fills the
  // 40. In the rows for all classes 2 of 4 gives 20 and 1 of 4 gives 10, with nothing left over.
  const Row rows[] = {
      {"Host           0 (Normal Green)        2", "32", Bar(26, "\xe2\x96\x8b")},
      {"Host           5 (Critical Red)        1", "31", Bar(13, "\xe2\x96\x8d")},
      {"Service        3 (Minor Yellow)        1", "33", Bar(40)},
      {"(all classes)  0 (Normal Green)        2", "32", Bar(20)},
      {"(all classes)  3 (Minor Yellow)        1", "33", Bar(10)},
      {"(all classes)  5 (Critical Red)        1", "31", Bar(10)},
  };
  std::vector<std::string> coloured = {"CLASS          SEVERITY          OBJECTS  BAR"};
  std::vector<std::string> plain = coloured;
  for (const Row& row : rows) {
    // The colour encloses the bar alone and is reset at once, so the cells and the next line keep
    // the terminal's own colour.
    coloured.push_back(row.cells + "  \x1b[" + row.sgr + "m" + row.bar + "\x1b[0m");
    plain.push_back(row.cells + "  " + row.bar);
  }
  struct Case {
    const char* name;
    bool no_color;
    std::string transcript;
  };
  // A terminal turns each newline into a carriage return and a newline, so the transcript is
  // compared with those line ends.
  const Case cases[] = {
      {"colours", false, Lines(coloured, "\r\n")},
      {"NO_COLOR", true, Lines(plain, "\r\n")},
  };
  TerminalStreams streams;
  streams.output_on_terminal = true;
  // The cells take 40 columns and the gap 2, so a bar of 40 ends at column 82 and needs no
  // shortening in a window 100 wide.
  streams.window = std::make_pair(24, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = Environment();
    // A NO_COLOR inherited from whoever runs the tests would turn the colours off in the first
    // case as well, so it must be absent before the second case sets it.
    ASSERT_EQ(env.count("NO_COLOR"), 0u);
    if (c.no_color) env["NO_COLOR"] = "1";
    TerminalResult result = RunOnTerminal(CAWVADMIN_PATH, {"summary", "demo"}, env, {}, streams);
    ASSERT_FALSE(result.timed_out) << result.transcript;
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.transcript, c.transcript);
    if (c.no_color) {
      EXPECT_EQ(result.transcript.find('\x1b'), std::string::npos);
    }
  }
}

TEST_F(AdminOperationsTest, SummaryJson) {
  AddSummaryObjects();
  auto severity = [](int number, const char* name, int objects) {
    return json{{"severity", number}, {"severity_name", name}, {"objects", objects}};
  };
  // Severities without objects are left out, but the class Empty stays with an empty array. A list
  // of one element is written with json::array, because bare braces around a single json value may
  // be read as that value itself.
  json expected = {
      {"classes",
       {
           {{"class", "Empty"}, {"total", 0}, {"severities", json::array()}},
           {{"class", "Host"},
            {"total", 3},
            {"severities", {severity(0, "Normal Green", 2), severity(5, "Critical Red", 1)}}},
           {{"class", "Service"},
            {"total", 1},
            {"severities", json::array({severity(3, "Minor Yellow", 1)})}},
       }},
      {"all",
       {{"total", 4},
        {"severities",
         {severity(0, "Normal Green", 2), severity(3, "Minor Yellow", 1),
          severity(5, "Critical Red", 1)}}}},
  };
  ProcessResult all = Admin({"--json", "summary", "demo"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(json::parse(all.out), expected);

  ProcessResult one = Admin({"summary", "demo", "--class", "Service", "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // Index 2 is Service, third by name. With one class chosen, "all" repeats its numbers: a total
  // of 1 instead of the 4 of the whole repository.
  json service = {{"classes", json::array({expected["classes"][2]})},
                  {"all", {{"total", 1}, {"severities", expected["classes"][2]["severities"]}}}};
  EXPECT_EQ(json::parse(one.out), service);
}

TEST_F(AdminOperationsTest, SummaryOfAnEmptyRepository) {
  CreateRepository("demo");
  // A class without objects does not change the text, which stays (none). The JSON below does list
  // it, so only there can a reader tell the two states apart.
  RunSteps({
      {{"summary", "demo"}, {}, 0, "(none)\n"},
      {{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
      {{"summary", "demo"}, {}, 0, "(none)\n"},
  });
  ProcessResult empty = Admin({"--json", "summary", "demo"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(json::parse(empty.out),
            json({{"classes", {{{"class", "Host"}, {"total", 0}, {"severities", json::array()}}}},
                  {"all", {{"total", 0}, {"severities", json::array()}}}}));
}

TEST_F(AdminOperationsTest, InfoCountsWhatTheRepositoryHolds) {
  CreateRepository("demo");
  Run({"user", "add", "demo", "alice", "--password-stdin"}, "secret\n");
  Run({"class", "add", "demo", "Host"});
  Run({"class", "add", "demo", "Disk"});
  Run({"status", "add", "demo", "Running", "3"});
  Run({"object", "add", "demo", "Host", "h1"});
  Run({"object", "add", "demo", "Host", "h2"});
  // Each set writes one history row, whereas adding an object writes none. So two rows are
  // expected, one for h1 and one for h2.
  Run({"object", "set", "demo", "Host", "h1", "--severity", "5"});
  Run({"object", "set", "demo", "Host", "h2", "--severity", "3"});
  // Its history row stays, and counts.
  Run({"object", "remove", "demo", "Host", "h2"});

  ProcessResult text = Admin({"info", "demo"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // Everything up to the size is fixed, so it is compared as a block and the size is left for a
  // pattern. After the removal one object remains beside two history rows. A cost of one is
  // written "1 pass", in the singular.
  std::string before_size = Lines({
      "name:           demo",
      "kind:           local",
      "path:           " + RepositoryFile("demo"),
      "schema version: 3",
      "password cost:  1 pass, 1 MiB",
      "access:         read-write",
      "users:          1",
      "classes:        2",
      "objects:        1",
      "status texts:   1",
      "history rows:   2",
  });
  // Has to hold before going on: substr() with a start beyond the end of a shorter output would
  // throw.
  ASSERT_EQ(text.out.substr(0, before_size.size()), before_size) << text.out;
  std::string size_line = text.out.substr(before_size.size());
  std::smatch size;
  // The pattern must match all that is left, so the size is the last line. A first digit from 1 to
  // 9 rules out zero and leading zeros.
  ASSERT_TRUE(
      std::regex_match(size_line, size, std::regex("size on disk:   ([1-9][0-9]*) bytes\n")))
      << size_line;

  ProcessResult as_json = Admin({"--json", "info", "demo"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json info = json::parse(as_json.out);
  ASSERT_TRUE(info["size_bytes"].is_number_integer()) << info;
  EXPECT_GT(info["size_bytes"].get<long long>(), 0);
  // Taken out because it varies; the rest is then compared as a whole, so a key too many fails as
  // well as one missing.
  info.erase("size_bytes");
  EXPECT_EQ(info, json({{"name", "demo"},
                        {"kind", "local"},
                        {"path", RepositoryFile("demo")},
                        {"schema_version", 3},
                        {"password_check", "argon2id"},
                        {"password_ops", 1},
                        {"password_memory_bytes", 1 << 20},
                        {"read_only", false},
                        {"users", 1},
                        {"classes", 2},
                        {"objects", 1},
                        {"status_texts", 1},
                        {"history_rows", 2}}));

  RunSteps({{{"info", "nope"}, {}, 1, "", "cawvadmin: no repository named \"nope\"\n"}});
}

TEST_F(AdminOperationsTest, ListShowsTheRepositoriesByName) {
  // Made out of order on purpose, so that the sorted result below cannot come from the order of
  // creation.
  for (const char* name : {"zeta", "alpha", "mid.v2"}) CreateRepository(name);
  // Files of the directory that are no repository of that name.
  for (const char* file : {"notes.txt", ".hidden.db", "bad name.db", ".db", "alpha.db.bak",
                           "a234567890123456789012345678901.db", "alpha.db-journal"}) {
    // Each name misses in its own way: another ending, a leading dot, a space, nothing before the
    // ending, or 31 characters where a repository name may have 30. The backup copy and the
    // journal lie beside the real alpha.db and must not make it appear twice.
    std::ofstream(home() + "/" + file) << "x";
  }
  // The right ending is not enough: a folder is no repository, and neither is a symbolic link,
  // even one that leads to a real repository.
  fs::create_directory(home() + "/folder.db");
  fs::create_symlink(RepositoryFile("alpha"), home() + "/linked.db");

  ProcessResult as_json = Admin({"--json", "list"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json listed = json::parse(as_json.out);
  ASSERT_TRUE(listed.is_array()) << listed;
  std::vector<std::string> names;
  for (json& entry : listed) {
    ASSERT_TRUE(entry["size_bytes"].is_number_integer()) << entry;
    EXPECT_GT(entry["size_bytes"].get<long long>(), 0) << entry;
    std::string name = entry["name"];
    names.push_back(name);
    // The size is compared with itself here, having been checked above; what this tests is the
    // other fields and that there are no more of them.
    EXPECT_EQ(entry, json({{"name", name},
                           {"kind", "local"},
                           {"path", RepositoryFile(name)},
                           {"size_bytes", entry["size_bytes"]}}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid.v2", "zeta"}));

  // Column widths follow the sizes, so the text is compared cell by cell.
  ProcessResult text = Admin({"list"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text.out);
  // Splitting at white space makes the widths irrelevant, but it works only while no path in the
  // list contains a space.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(row);
  }
  std::vector<std::vector<std::string>> expected = {{"NAME", "KIND", "SIZE", "PATH"}};
  for (const json& entry : listed) {
    expected.push_back({entry["name"], "local",
                        std::to_string(entry["size_bytes"].get<long long>()), entry["path"]});
  }
  EXPECT_EQ(rows, expected) << text.out;
}

// A server repository is listed by its descriptor, without connecting: its
// size is the server's to know.
TEST_F(AdminOperationsTest, ListShowsServerRepositoriesByTheirDescriptor) {
  // alpha sorts before central, so the server entry is the second one. The count of 2 also shows
  // that the name with a space is refused for a descriptor just as for a database file.
  CreateRepository("alpha");
  std::ofstream(home() + "/central.server") << "{\"kind\": \"postgresql\", \"conninfo\": \"\"}";
  std::ofstream(home() + "/bad name.server") << "{}";
  json listed = json::parse(Admin({"--json", "list"}).out);
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[1], json({{"name", "central"},
                             {"kind", "server"},
                             {"path", home() + "/central.server"},
                             {"size_bytes", nullptr}}));
  std::string text = Admin({"list"}).out;
  // Text shows a dash where JSON has null. The dash is followed by six spaces because the column
  // is as wide as alpha's size, five digits, plus a gap of two; a size with another number of
  // digits would change the expected text.
  EXPECT_NE(text.find("\ncentral  server  -      " + home() + "/central.server\n"),
            std::string::npos)
      << text;
}

TEST_F(AdminOperationsTest, ListOfAnEmptyOrMissingHome) {
  // The home does not exist until a repository is made in it.
  ASSERT_FALSE(fs::exists(home()));
  // A home that is missing is not an error for list: it answers like an empty one, in text and in
  // JSON, with exit code 0.
  RunSteps({
      {{"list"}, {}, 0, "(none)\n"},
      {{"--json", "list"}, {}, 0, "[]\n"},
  });
  ASSERT_TRUE(fs::create_directory(home()));
  // Replacing the mode gives exactly these bits, whatever the umask made of the new directory.
  // Below, a file that is no repository must leave the list as empty as before.
  fs::permissions(home(), fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(home() + "/readme.txt") << "no repository";
  RunSteps({
      {{"list"}, {}, 0, "(none)\n"},
      {{"--json", "list"}, {}, 0, "[]\n"},
  });
}

TEST_F(AdminOperationsTest, BackupDuringUpdatesRestoresConsistently) {
  CreateRepository("demo");
  Run({"user", "add", "demo", "tool", "--password-stdin"}, "tool-pass\n");
  Run({"class", "add", "demo", "Host"});
  const std::vector<std::string> kObjects = {"h1", "h2", "h3"};
  for (const std::string& object : kObjects) Run({"object", "add", "demo", "Host", object});
  // The store of the client library finds the repository as a tool would.
  ASSERT_EQ(setenv("CAWVAPI_HOME", home().c_str(), 1), 0);

  // A tool that updates without pause until the backup is done: each
  // update sets severity and status together, so a torn copy would show.
  std::atomic<bool> stop{false};
  // Counts the updates that the store has confirmed. The main thread uses it to know how far the
  // updater has come, both before and after the backup.
  std::atomic<int> updates{0};
  // Holds CAWV_OK until the updater ends with an error. It is atomic because wait_for() reads it
  // while the thread may be writing it.
  std::atomic<int> failed_rc{CAWV_OK};
  // The store is opened, used and released within this thread. Failures are handed over as a
  // return code, and the main thread checks it after the join.
  std::thread updater([&] {
    std::unique_ptr<Store> store;
    std::int32_t rc = OpenStore("demo", &store);
    if (rc == CAWV_OK) rc = store->SignOn("tool", "tool-pass");
    // Update i sets the status to i and the severity to i % 7 on one of the three objects in turn.
    // Update 31, for example, gives h2 the status 31 and the severity 3. From this rule the check
    // at the end can tell whether the two values belong to the same update.
    for (int i = 1; rc == CAWV_OK && !stop; ++i) {
      ObjectChanges changes;
      changes.severity = i % 7;
      changes.status_no = i;
      std::int32_t updated = 0;
      rc = store->UpdateObjects("Host", ObjectSelection{{kObjects[i % kObjects.size()]}}, changes,
                                &updated);
      // An update that succeeds but does not touch exactly one object counts as a failure. The
      // count is kept in the code: none gives -1000 and two give -1002.
      if (rc == CAWV_OK && updated != 1) rc = -1000 - updated;
      if (rc == CAWV_OK) ++updates;
    }
    failed_rc = rc;
  });
  // Gives up when the updater has failed, since the count would then never be reached and the test
  // would hang.
  auto wait_for = [&](int count) {
    while (updates < count && failed_rc == CAWV_OK && !stop) std::this_thread::yield();
  };
  // The updates go round the three objects, so after 30 of them each has at least ten history rows
  // before the copy starts.
  wait_for(30);
  std::string backup = BackupDir() + "/demo-copy.db";
  ProcessResult result = Admin({"backup", "demo", backup});
  // Read right after the backup has ended, so it is an upper bound, give or take one, for the
  // updates the copy can hold.
  int after_backup = updates;
  wait_for(after_backup + 10);  // still writing once the backup is done
  // The thread is stopped and joined before the next ASSERT. A failed one returns from the test,
  // and destroying a thread that is still joinable ends the whole program.
  stop = true;
  updater.join();
  ASSERT_EQ(failed_rc, CAWV_OK);
  EXPECT_GE(updates, after_backup + 10);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "backed up repository demo to " + backup + "\n");
  EXPECT_EQ(result.err, "");

  EXPECT_EQ(ModeOf(backup), 0600u);
  // The backup must be a single file that is complete by itself, without a -wal, a journal or a
  // temporary file beside it.
  EXPECT_EQ(DirectoryEntries(BackupDir()), std::vector<std::string>{"demo-copy.db"});
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    // SQLite answers this check with one row saying "ok" when it finds no damage, and otherwise
    // with descriptions of what is wrong. Opened read-only, the check cannot repair or change the
    // copy.
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
  }

  // Restoring is no more than copying the file into the home under the new name with the ending
  // .db; the commands below then find it as "restored".
  std::string restored = home() + "/restored.db";
  fs::copy_file(backup, restored);
  fs::permissions(restored, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  ProcessResult listed = Admin({"--json", "object", "list", "restored"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  json objects = json::parse(listed.out);
  ASSERT_EQ(objects.size(), kObjects.size()) << objects;
  int history_rows = 0;
  for (const json& object : objects) {
    std::string name = object["name"];
    SCOPED_TRACE(name);
    ProcessResult history = Admin({"--json", "object", "history", "restored", "Host", name});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    json rows = json::parse(history.out);
    ASSERT_FALSE(rows.empty()) << object;
    history_rows += static_cast<int>(rows.size());
    // Rows run from oldest to newest, so the last one must agree with the object itself. A copy
    // that caught the object before an update and the history after it would differ here.
    const json& last = rows.back();
    EXPECT_EQ(last["severity"], object["severity"]);
    EXPECT_EQ(last["status_no"], object["status_no"]);
    EXPECT_EQ(last["at"], object["updated_at"]);
    EXPECT_EQ(last["by"], object["updated_by"]);
    // The second sign of a torn copy: the severity has to be the one that was set together with
    // this status, such as 3 with 31.
    EXPECT_EQ(object["severity"].get<int>(), object["status_no"].get<int>() % 7);
  }
  // The copy is of a moment in the middle of the updates.
  EXPECT_GE(history_rows, 30);
  // One update may have been committed but not yet counted.
  EXPECT_LE(history_rows, after_backup + 1);
}

TEST_F(AdminOperationsTest, BackupRefusals) {
  CreateRepository("demo");
  std::string dir = BackupDir();
  // This path is relative to the test's work directory, and the file lands in BackupDir(); the
  // listing below expects it there.
  std::string existing = WorkFile("backups/kept.db", "precious");
  std::string fresh = dir + "/fresh.db";
  RunSteps({
      {{"backup", "demo", existing}, {}, 1, "", "cawvadmin: " + existing + " exists\n"},
      {{"--json", "backup", "demo", existing}, {}, 1, "", "cawvadmin: " + existing + " exists\n"},
      {{"backup", "nope", fresh}, {}, 1, "", "cawvadmin: no repository named \"nope\"\n"},
      {{"backup", "demo", ""}, {}, 1, "", "cawvadmin: the backup file name is empty\n"},
  });
  // A refused backup must leave no trace: the old file keeps its content, no partial copy appears
  // beside it, and asking for "nope" does not create that repository.
  EXPECT_EQ(ReadFile(existing).value_or("(unreadable)"), "precious");
  EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"kept.db"});
  EXPECT_EQ(DirectoryEntries(home()), std::vector<std::string>{"demo.db"});

  // The name that the unknown repository failed to fill is still free, and now the backup
  // succeeds. With --json the answer names the repository and the file.
  ProcessResult as_json = Admin({"--json", "backup", "demo", fresh});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  EXPECT_EQ(json::parse(as_json.out),
            json({{"ok", true}, {"repository", "demo"}, {"file", fresh}}));
  EXPECT_EQ(DirectoryEntries(dir), (std::vector<std::string>{"fresh.db", "kept.db"}));
}

// The users and their hashes that a reader of `file` sees, as "user=hash".
std::vector<std::string> UsersIn(const std::string& file) {
  // Stays empty when the file cannot be opened or has no such table. Callers compare it with a
  // list that has one user, so such a failure does not pass for a match.
  std::vector<std::string> users;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT user_id, password_hash FROM users ORDER BY 1", -1, &list,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(list) == SQLITE_ROW) {
        users.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))) +
                        "=" + reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
      }
    }
    // Finalizing a null statement does nothing, so this also fits a failed prepare. SQLite wants
    // the handle closed even when opening it failed, hence the close outside the condition.
    sqlite3_finalize(list);
  }
  sqlite3_close(db);
  return users;
}

// A folder that anyone may write, as a shared drop folder is: another user
// who leaves a -wal or -journal under the backup's name must not get her
// users into the backup, and the backup leaves nothing of its own behind.
TEST_F(AdminOperationsTest, BackupIntoAFolderOthersCanWrite) {
  CreateRepository("demo");
  Run({"user", "add", "demo", "alice", "--password-stdin"}, "secret\n");
  std::vector<std::string> source_users = UsersIn(RepositoryFile("demo"));
  ASSERT_EQ(source_users.size(), 1u);

  // Her repository, with her user in its -wal, not yet in the file.
  CreateRepository("other");
  std::string hers = RepositoryFile("other");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(hers.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Automatic checkpoints are turned off before the insert, so that the new row stays in the -wal
  // and is not moved into the database file.
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO users VALUES ('agent', '$argon2id$v=19$hers');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Read while the connection is still open: closing the last connection moves the -wal into the
  // database and deletes it.
  std::string her_wal = ReadFile(hers + "-wal").value_or("");
  sqlite3_close(other);
  ASSERT_FALSE(her_wal.empty());

  // With the sticky bit only the owner of a file, of the folder, or root may remove or rename it;
  // without it anyone who can write to the folder may. The backup must behave alike in both.
  for (fs::perms shared : {fs::perms::all | fs::perms::sticky_bit, fs::perms::all}) {
    SCOPED_TRACE(static_cast<int>(shared));
    std::string drop = BackupDir() + "/drop";
    fs::remove_all(drop);
    fs::create_directory(drop);
    // Set after the folder is made, because the umask would take write permission for others out
    // of the mode at creation.
    fs::permissions(drop, shared, fs::perm_options::replace);
    std::string file = drop + "/demo.db";

    for (const char* suffix : {"-wal", "-journal"}) {
      SCOPED_TRACE(suffix);
      // The content is a real -wal with a foreign user in it, under the very name that a reader of
      // demo.db would look for.
      std::string planted = WorkFile("backups/drop/demo.db" + std::string(suffix), her_wal);
      ProcessResult result = Admin({"backup", "demo", file});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "cawvadmin: " + planted +
                                " exists: it would be read into the backup; remove it or choose"
                                " another name\n");
      // Should a file be there in spite of the refusal, this shows whether the foreign user got
      // in; the directory listing after it fails in that case anyway.
      if (fs::exists(file)) {
        EXPECT_EQ(UsersIn(file), source_users);
      }
      EXPECT_EQ(DirectoryEntries(drop), std::vector<std::string>{"demo.db" + std::string(suffix)});
      // The planted file belongs to someone else, so the backup may refuse because of it but must
      // neither delete nor change it.
      EXPECT_EQ(ReadFile(planted).value_or(""), her_wal);
      fs::remove(planted);
      fs::remove(file);
    }

    // Nothing planted: the copy is made, holds only the source's users, and
    // leaves no folder of its own behind, also when it fails at the end.
    // Nothing but its private folder and the backup ever appears in the
    // shared folder: the engine's files of the copy live in the private one.
    std::vector<std::string> appeared;
    {
      // Non-blocking, so that the read loop ends when the queue is empty instead of waiting for a
      // further event.
      int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      // Set up before the backup runs, as inotify reports only what happens afterwards. It catches
      // files created in the folder and files renamed into it, so even those that are gone again
      // by the end are seen.
      ASSERT_GE(inotify_add_watch(watch, drop.c_str(), IN_CREATE | IN_MOVED_TO), 0);
      RunSteps({{{"backup", "demo", file}, {}, 0, "backed up repository demo to " + file + "\n"}});
      // Aligned for the event structure because the bytes are read through a pointer to it.
      alignas(struct inotify_event) char events[64 * 1024];  // the events the backup caused
      ssize_t got;
      while ((got = read(watch, events, sizeof events)) > 0) {
        // One read can return several events of different lengths: each is a header followed by
        // len bytes for the name, and the next one starts right after them.
        for (char* at = events; at < events + got;) {
          auto* event = reinterpret_cast<struct inotify_event*>(at);
          std::string name = event->len > 0 ? event->name : "";
          // The end of the folder's name differs from run to run, so it is replaced by a fixed
          // text. The text says it is a folder, which lets a plain file with that prefix fail the
          // comparison.
          if (name.rfind(".cawv-backup-", 0) == 0 && (event->mask & IN_ISDIR) != 0) {
            name = ".cawv-backup-XXXXXX (a folder)";
          }
          appeared.push_back(name);
          at += sizeof(struct inotify_event) + event->len;
        }
      }
      close(watch);
    }
    // Exact in number and order: first the private folder, then the finished backup. A -wal or
    // journal made directly in the shared folder would show up as a further entry.
    EXPECT_EQ(appeared, (std::vector<std::string>{".cawv-backup-XXXXXX (a folder)", "demo.db"}));
    EXPECT_EQ(UsersIn(file), source_users);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(DirectoryEntries(drop), std::vector<std::string>{"demo.db"});
    // 300 characters are more than the usual file systems allow for a name, so the failure comes
    // at the last step, when the finished copy is moved. The private folder has to be removed on
    // that path too; what remains is the earlier backup.
    std::string too_long = drop + "/" + std::string(300, 'x');
    ProcessResult failed = Admin({"backup", "demo", too_long});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err,
              "cawvadmin: cannot move into place " + too_long + ": File name too long\n");
    EXPECT_EQ(DirectoryEntries(drop), std::vector<std::string>{"demo.db"});
  }
}

TEST_F(AdminOperationsTest, CostSet) {
  CreateRepository("demo");
  const std::string kMoves = "each user's password moves to it at that user's next sign-on\n";
  // The steps build on each other: from 1 pass and 1 MiB to 2 and 2, then 3 and 2, then 3 and 1.
  // Giving neither option is a mistake in the command line and ends with 2, while an unknown
  // repository ends with 1.
  RunSteps({
      {{"cost", "set", "demo", "--ops", "2", "--memory-mib", "2"},
       {},
       0,
       "set the password cost of repository demo\none sign-on takes about " + kMeasured +
           " at this cost (2 passes, 2 MiB)\n" + kMoves},
      // What is not given stays as it was.
      {{"cost", "set", "demo", "--ops", "3"},
       {},
       0,
       "set the password cost of repository demo\none sign-on takes about " + kMeasured +
           " at this cost (3 passes, 2 MiB)\n" + kMoves},
      {{"cost", "set", "demo", "--memory-mib", "1"},
       {},
       0,
       "set the password cost of repository demo\none sign-on takes about " + kMeasured +
           " at this cost (3 passes, 1 MiB)\n" + kMoves},
      {{"cost", "set", "demo"},
       {},
       2,
       "",
       "cawvadmin: --ops or --memory-mib is required\nRun with --help for more information.\n"},
      {{"cost", "set", "nope", "--ops", "1"},
       {},
       1,
       "",
       "cawvadmin: no repository named \"nope\"\n"},
  });

  // Sets the passes alone, so the answer must still report the 1 MiB left by the last step, as 1
  // << 20 bytes.
  ProcessResult as_json = Admin({"--json", "cost", "set", "demo", "--ops", "1"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json set = json::parse(as_json.out);
  ASSERT_TRUE(set["sign_on_seconds"].is_number()) << set;
  EXPECT_GE(set["sign_on_seconds"].get<double>(), 0);
  // The measured time differs from run to run, so it is checked for type and sign and then removed
  // before the exact comparison.
  set.erase("sign_on_seconds");
  EXPECT_EQ(set, json({{"ok", true},
                       {"repository", "demo"},
                       {"password_ops", 1},
                       {"password_memory_bytes", 1 << 20}}));

  // Asked for by a new process, which shows that the cost was stored in the repository and not
  // just reported.
  ProcessResult info = Admin({"--json", "info", "demo"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  json cost = json::parse(info.out);
  EXPECT_EQ(cost["password_ops"], 1);
  EXPECT_EQ(cost["password_memory_bytes"], 1 << 20);
}

TEST_F(AdminOperationsTest, WhatTheToolsCannotTake) {
  // The names come in pairs, one exactly at a limit and one a single character over it, so that a
  // limit off by one fails on one side or the other.
  const std::string kName30 = std::string(30, 'r');
  const std::string kClass30 = std::string(30, 'C');
  const std::string kClass31 = kClass30 + "C";
  const std::string kUser30 = std::string(30, 'u');
  const std::string kUser31 = kUser30 + "u";
  const std::string kObject246 = std::string(246, 'o');
  const std::string kObject247 = kObject246 + "o";
  const std::string kPassword30 = std::string(30, 'p');
  const std::string kPassword31 = kPassword30 + "p";
  // Ends just before the user ID, so each case adds the ID and a newline. The same holds for the
  // text about capital letters.
  const std::string kTooLong =
      "cawvadmin: warning: the password has 31 characters; Calvorn2 takes at most 30, so it cannot"
      " sign on as ";
  const std::string kCapitals =
      "cawvadmin: warning: the password has capital letters; Wrenfold sends passwords in lower"
      " case, so it can never check the sign-on of ";
  std::vector<std::string> create_30 = {"create", kName30};
  create_30.insert(create_30.end(), kCheapCost.begin(), kCheapCost.end());
  // Dropping one character gives a name of 29, the longest that brings no warning; the one of 30
  // is created as well, but with a warning.
  std::vector<std::string> create_29 = {"create", kName30.substr(1)};
  create_29.insert(create_29.end(), kCheapCost.begin(), kCheapCost.end());

  auto add_user = [](const std::string& user) {
    return std::vector<std::string>{"user", "add", "demo", user, "--password-stdin"};
  };
  CreateRepository("demo");
  // There are two grades. A name over its limit is refused with exit code 1, but a password or
  // repository name that merely one tool cannot take is stored, with exit code 0 and a warning on
  // stderr. Both warnings can appear for one password, length first, as for 31 capitals. The new
  // password of "plain" has 8 + 30 = 38 characters and one capital, so passwd must warn just as
  // add does.
  RunSteps({
      {{"class", "add", "demo", kClass30}, {}, 0, "added class " + kClass30 + "\n"},
      {{"class", "add", "demo", kClass31},
       {},
       1,
       "",
       "cawvadmin: the class name has 31 characters; Calvorn2 takes at most 30\n"},
      {add_user(kUser30), "pw\n", 0, "added user " + kUser30 + "\n"},
      {add_user(kUser31), "pw\n", 1, "",
       "cawvadmin: the user ID has 31 characters; Calvorn2 takes at most 30\n"},
      {{"object", "add", "demo", kClass30, kObject246},
       {},
       0,
       "added object " + kObject246 + " of class " + kClass30 + "\n"},
      {{"object", "add", "demo", kClass30, kObject247},
       {},
       1,
       "",
       "cawvadmin: the object name has 247 characters; Calvorn2 takes at most 246\n"},
      // Warnings: stored all the same.
      {create_30,
       {},
       0,
       CreatedText(kName30, RepositoryFile(kName30)),
       "cawvadmin: warning: the repository name has 30 characters; Wrenfold takes at most 29, so"
       " it cannot check sign-ons to it\n"},
      {create_29, {}, 0, CreatedText(kName30.substr(1), RepositoryFile(kName30.substr(1)))},
      {add_user("long"), kPassword31 + "\n", 0, "added user long\n", kTooLong + "long\n"},
      {add_user("caps"), "Secret\n", 0, "added user caps\n", kCapitals + "caps\n"},
      {add_user("both"), std::string(31, 'P') + "\n", 0, "added user both\n",
       kTooLong + "both\n" + kCapitals + "both\n"},
      {add_user("plain"), kPassword30 + "\n", 0, "added user plain\n"},
      {{"user", "passwd", "demo", "plain", "--password-stdin"},
       "Changed-" + kPassword30 + "\n",
       0,
       "changed the password of user plain\n",
       "cawvadmin: warning: the password has 38 characters; Calvorn2 takes at most 30, so it"
       " cannot sign on as plain\n" +
           kCapitals + "plain\n"},
  });

  // Only what was accepted is stored.
  RunSteps({
      {{"--json", "class", "list", "demo"}, {}, 0, json::array({kClass30}).dump(2) + "\n"},
      {{"--json", "user", "list", "demo"},
       {},
       0,
       json::array({"both", "caps", "long", "plain", kUser30}).dump(2) + "\n"},
  });
  // One row with class, name, severity and status: the object with 246 characters is there with
  // its zeros, and the one with 247 left nothing.
  EXPECT_EQ(StoredObjects("demo"), json::array({json::array({kClass30, kObject246, 0, 0})}));
  ProcessResult repositories = Admin({"--json", "list"});
  ASSERT_EQ(repositories.exit_code, 0) << repositories.err;
  std::vector<std::string> names;
  for (const json& entry : json::parse(repositories.out)) names.push_back(entry["name"]);
  // The name of 29 characters is the beginning of the one of 30 and therefore sorts before it.
  // Both were created, so the warning did not stop the longer one.
  EXPECT_EQ(names, (std::vector<std::string>{"demo", kName30.substr(1), kName30}));
}

}  // namespace
}  // namespace cawv::test
