// `cawvadmin check` on local repositories: a sound one, and each kind of
// damage the engine or the layout's rules can see, made behind the tool's
// back with the engine's own API or by writing bytes into the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin_runner.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// The whole output for a sound repository but its last line. EachDamageIsAFinding edits a copy,
// relying on the nine characters before each name.
const std::string kSound =
    "ok       engine integrity\n"
    "ok       layout version: 3 (current)\n"
    "ok       references\n"
    "ok       settings\n"
    "ok       password hashes\n"
    "ok       names\n";

// Fresh makes a new repository per call, so damage in one never reaches another; Damage and
// RootPage open the file past the tool, with SQLite itself.
class AdminCheckTest : public AdminTest {
 protected:
  // A repository with user alice, class Host and object h1.
  std::string Fresh() {
    // The counter gives r0, r1 and so on within one test; gtest builds a new fixture for each
    // test, so it starts at 0 again.
    std::string name = "r" + std::to_string(made_++);
    CreateRepository(name);
    RunSteps({{{"class", "add", name, "Host"}, {}, 0, "added class Host\n"},
              {{"object", "add", name, "Host", "h1"}, {}, 0, "added object h1 of class Host\n"},
              {{"user", "add", name, "alice", "--password-stdin"},
               "secret\n",
               0,
               "added user alice\n"}});
    return name;
  }

  // Runs `sql` on the file as another program would, foreign keys off.
  void Damage(const std::string& name, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(RepositoryFile(name).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    char* error = nullptr;
    // sqlite3_exec runs all statements in the string, which the cases with two UPDATEs or an
    // INSERT and an UPDATE need. The message it allocates must be freed with sqlite3_free, which
    // accepts null.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // The first page of the table or index `object` in the file.
  int RootPage(const std::string& name, const std::string& object) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(RepositoryFile(name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &find,
                       nullptr);
    sqlite3_bind_text(find, 1, object.c_str(), -1, SQLITE_TRANSIENT);
    // 0 stands for not found; SQLite numbers pages from 1.
    int page = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int(find, 0) : 0;
    sqlite3_finalize(find);
    sqlite3_close(db);
    return page;
  }

 private:
  int made_ = 0;
};

TEST_F(AdminCheckTest, ASoundRepository) {
  std::string name = Fresh();
  RunSteps({{{"check", name}, {}, 0, kSound + "repository " + name + " is sound\n"},
            {{"check", "nope"}, {}, 1, "", "cawvadmin: no repository named \"nope\"\n"}});
  ProcessResult as_json = Admin({"--json", "check", name});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json checks = json::array();
  for (const auto& [check, note] :
       std::vector<std::pair<std::string, std::string>>{{"engine integrity", "ok"},
                                                        {"layout version", "3 (current)"},
                                                        {"references", "ok"},
                                                        {"settings", "ok"},
                                                        {"password hashes", "ok"},
                                                        {"names", "ok"}}) {
    // A check without a note in the text has "ok" as its note in the JSON.
    checks.push_back({{"check", check}, {"sound", true}, {"note", note}});
  }
  EXPECT_EQ(json::parse(as_json.out), json({{"repository", name},
                                            {"sound", true},
                                            {"checks", checks},
                                            {"findings", json::array()}}));
}

// Every case damages a repository of its own, so nothing has to be repaired between cases.
TEST_F(AdminCheckTest, EachDamageIsAFinding) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> findings;  // as the text shows them, in order
  };
  // The clear-text password case hits two different checks, while the names case gives two
  // findings under one check, so both branches of the edit below are used.
  const Case cases[] = {
      {"a history row of a missing object",
       "INSERT INTO history (object_id, updated_at, updated_by, severity, status_no)"
       " VALUES (99, '2026-01-01T00:00:00Z', 'x', 1, 0)",
       {"references: history row 1 refers to a missing object"}},
      {"an object of a missing class",
       "INSERT INTO objects (id, class_id, name) VALUES (7, 42, 'stray')",
       {"references: objects row 7 refers to a missing class"}},
      {"no hash for unknown user IDs",
       "DELETE FROM settings WHERE key = 'unknown_user_hash'",
       {"settings: no unknown_user_hash setting"}},
      {"a password kept in the clear",
       "UPDATE users SET password_hash = 'secret'; UPDATE settings SET value = 'x'"
       " WHERE key = 'unknown_user_hash'",
       {"settings: unknown_user_hash is not an argon2id hash",
        "password hashes: user \"alice\": the password hash is not an argon2id hash"}},
      {"names past their limits",
       "INSERT INTO classes (name) VALUES ('" + std::string(128, 'c') +
           "'); UPDATE objects SET name = ''",
       {"names: class '" + std::string(128, 'c') + "': outside the limits of its kind",
        "names: object '': outside the limits of its kind"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = Fresh();
    Damage(name, c.sql);
    ProcessResult result = Admin({"check", name});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    std::string findings;
    for (const std::string& finding : c.findings) findings += "finding  " + finding + "\n";
    // Starts from the sound output and turns it, finding by finding, into the expected one; the
    // checks' order stays that of kSound.
    std::string expected = kSound;
    // Each finding stands in place of its check's "ok" line.
    for (const std::string& finding : c.findings) {
      // The part before the first colon names the check: "names: object ''" and what follows gives
      // "names".
      std::string check = finding.substr(0, finding.find(':'));
      std::size_t ok = expected.find("ok       " + check + "\n");
      if (ok != std::string::npos) {
        // The line replaced is nine characters of "ok" and spaces, the name and a newline: for
        // "names" 9 + 5 + 1 = 15.
        expected.replace(ok, 9 + check.size() + 1, "finding  " + finding + "\n");
      } else {
        // The ok line is gone once a check has a finding, so a second one goes after that check's
        // last finding line. A finding whose check has no line at all fails the test.
        std::size_t last = expected.rfind("finding  " + check + ":");
        ASSERT_NE(last, std::string::npos) << finding;
        std::size_t end = expected.find('\n', last) + 1;
        expected.insert(end, "finding  " + finding + "\n");
      }
    }
    EXPECT_EQ(result.out, expected + "repository " + name +
                              " is not sound: " + std::to_string(c.findings.size()) +
                              (c.findings.size() == 1 ? " finding\n" : " findings\n"));

    ProcessResult as_json = Admin({"--json", "check", name});
    EXPECT_EQ(as_json.exit_code, 1);
    json document = json::parse(as_json.out);
    EXPECT_EQ(document["sound"], false);
    ASSERT_EQ(document["findings"].size(), c.findings.size());
    // Joins check and finding with a colon to get the case's text back, so one list serves both
    // formats.
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
      const json& f = document["findings"][i];
      EXPECT_EQ(f["check"].get<std::string>() + ": " + f["finding"].get<std::string>(),
                c.findings[i]);
    }
  }
}

TEST_F(AdminCheckTest, ACorruptedPageIsAFinding) {
  std::string name = Fresh();
  int page = RootPage(name, "history_of_object");
  // Page 1 holds the file header and the schema, and 0 means the index was not found; neither may
  // be overwritten here.
  ASSERT_GT(page, 1);
  {
    // The page's header and first cells overwritten, as a failing disk might.
    std::fstream file(RepositoryFile(name), std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1, so page 3 starts at byte 8192 when pages are 4096 bytes, as this line
    // takes them to be. The block closes the file, so the bytes are out before `check` reads it.
    file.seekp(static_cast<std::streamoff>(page - 1) * 4096);
    std::string garbage(64, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  ProcessResult result = Admin({"check", name});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  // SQLite words the integrity findings and their number may vary, so only the start of a line is
  // matched, and the ok line must be absent.
  EXPECT_NE(result.out.find("\nfinding  engine integrity: "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("ok       engine integrity"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("repository " + name + " is not sound: "), std::string::npos);
}

}  // namespace
}  // namespace cawv::test
