// Every statement that the library and the admin side prepare, read back
// through the engine's query planner: none may read the objects or the
// history row by row, so that the cost of a statement does not grow with the
// size of the repository.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "api_test_fixture.h"
#include "sqlite_db.h"

namespace cawv::test {
namespace {

// Statement text -> the planner's lines for it.
std::map<std::string, std::vector<std::string>>* plans = nullptr;

void RecordPlan(sqlite3* db, const char* sql) {
  std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string>& lines = (*plans)[sql];
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    lines.push_back(std::string("cannot explain: ") + sqlite3_errmsg(db));
  }
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    lines.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
  }
  sqlite3_finalize(stmt);
}

class QueryPlanTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    plans = &plans_;
    SetStatementObserver(RecordPlan);
  }
  void TearDown() override {
    SetStatementObserver(nullptr);
    plans = nullptr;
    ApiTest::TearDown();
  }

  std::map<std::string, std::vector<std::string>> plans_;
};

// A scan of a table (or of one of its indexes, in full) shows as "SCAN t";
// a sort of what was read as "USE TEMP B-TREE". The small tables of users,
// classes and texts may be listed either way.
const std::regex kRowByRow(R"(^SCAN (objects|history|removed_history|o|h|r)\b)");

// The reports on the whole repository (the summary of every class, its
// counts, the check for objects holding a status number, filters across
// classes, pruning) read every row by nature and are left out.
TEST_F(QueryPlanTest, NoStatementReadsTheObjectsOrTheHistoryRowByRow) {
  // Everything the admin side and a tool's session do, once each.
  LocalRepository repo = MakeDemo();
  repo.ListUsers();
  repo.ListClasses();
  repo.ListStatusTexts();
  repo.GetObject("Host", "host1");
  repo.ListObjects();
  repo.ListObjects("Host");
  repo.ForEachObject(std::nullopt, [](const ObjectRecord&) {});
  repo.ForEachObject("Host", [](const ObjectRecord&) {});
  {
    std::unique_ptr<AdminStore::Import> import = repo.StartImport(true);
    import->Add(ObjectRecord{"Host", "host9", 1, 3});
    import->Add(ObjectRecord{"Printer", "lp1", 0, 0});
    import->Commit();
  }
  Session session = SignOn();
  std::int32_t count = 0;
  ASSERT_EQ(Update(session.repository, "Host", "host2", 5, 3, &count), CAWV_OK);
  ASSERT_EQ(Update(session.repository, "Disk", nullptr, 2, std::nullopt, &count), CAWV_OK);
  std::int32_t number = 0;
  ASSERT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Running", &number, 1), CAWV_OK);
  repo.History("Host", "host2");
  repo.SetObject("Host", "host1", 4, 3, "operator");
  repo.StatusNumber("Up");
  ObjectFilter in_class;
  in_class.class_name = "Host";
  in_class.name_glob = "host*";
  repo.ListObjects(in_class);
  repo.CountBySeverity("Host");
  ChangeFilter latest;
  latest.limit = 20;
  repo.Changes(latest);
  latest.since = UtcInstant(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
  repo.Changes(latest);
  latest.class_name = "Host";
  repo.Changes(latest);
  repo.RemoveObject("Host", "host2");
  repo.RemoveClass("Disk", true);
  repo.Changes(latest);
  repo.RequireUser("alice");
  repo.SetPassword("alice", "other");
  repo.RemoveUser("alice");

  EXPECT_GE(plans_.size(), 30u);
  for (const auto& [sql, lines] : plans_) {
    SCOPED_TRACE(sql);
    for (const std::string& line : lines) {
      EXPECT_FALSE(std::regex_search(line, kRowByRow)) << line;
      EXPECT_EQ(line.rfind("cannot explain", 0), std::string::npos) << line;
    }
  }
}

// What a tool's update runs while it holds the write lock: each row it
// reads or writes is found by its whole key, never by the class alone.
TEST_F(QueryPlanTest, AnUpdateByNameFindsEachRowByItsKey) {
  MakeDemo();
  Session session = SignOn();
  plans_.clear();
  std::int32_t count = 0;
  ASSERT_EQ(Update(session.repository, "Host", "host2", 5, 3, &count), CAWV_OK);

  std::regex by_key(R"(^SEARCH \w+ USING .*\((name=\?|class_id=\? AND name=\?|rowid=\?)\)$)");
  int objects_found = 0;
  for (const auto& [sql, lines] : plans_) {
    SCOPED_TRACE(sql);
    for (const std::string& line : lines) {
      EXPECT_TRUE(std::regex_match(line, by_key)) << line;
      if (line.find("class_id=? AND name=?") != std::string::npos) ++objects_found;
    }
  }
  EXPECT_EQ(objects_found, 1);
}

}  // namespace
}  // namespace cawv::test
