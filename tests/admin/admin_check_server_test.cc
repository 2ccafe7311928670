// `cawvadmin check` on a server repository: sound as created, and each right
// of the tools taken away or one too many given, by the superuser behind the
// tool's back, is a finding.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin_runner.h"
#include "support/pg_test_server.h"
#include "support/server_repository_scratch.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// In the order `check` writes them. Expected walks this list, and SoundAsCreated compares it index
// by index with the JSON, so a new check belongs at its place in the output.
const char* const kChecks[] = {"schema",
                               "layout version",
                               "tools role",
                               "rights of the tools role",
                               "rights of the users",
                               "viewers role",
                               "rights of the viewers role",
                               "names"};

// Each test gets its own repository "fleet" in a scratch database, with one tool user. Where no
// PostgreSQL server is found, server_ stays empty and each test returns before it runs the tool.
class AdminCheckServerTest : public AdminTest {
 protected:
  // Order matters: the scratch database comes first, because the role names, the connection string
  // and the environment of the Admin calls come from it. The tool user is added last, since `user
  // add` needs the repository.
  void SetUp() override {
    PgTestServer::FindForTest(&server_);
    if (!server_) return;
    ASSERT_EQ(scratch_.Create(*server_, "cawv_check", work_dir()), "");
    // These repeat how the tool is expected to name its roles: a database "db1" gives
    // "cawv_tools_db1" and "cawv_viewers_db1".
    tools_role_ = "cawv_tools_" + scratch_.database();
    viewers_role_ = "cawv_viewers_" + scratch_.database();
    ProcessResult created = Admin({"create", "fleet", "--server", scratch_.ConnInfo()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    user_ = scratch_.Role("check_bob");
    ProcessResult added = Admin({"user", "add", "fleet", user_, "--password-stdin"}, "pw\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  std::string work_dir() const { return std::filesystem::path(home()).parent_path().string(); }

  // Lays the scratch server's entries over the base ones, so on a key in both the scratch value
  // wins.
  std::map<std::string, std::string> Environment() const override {
    std::map<std::string, std::string> env = AdminTest::Environment();
    if (server_) {
      for (const auto& [key, value] : scratch_.AdminEnvironment()) env[key] = value;
    }
    return env;
  }

  // One SQL command in the repository's database as the superuser; "" or why not.
  std::string Sql(const std::string& sql) const {
    return server_->AdminExec(sql, scratch_.database());
  }

  // What `check` writes when the only findings are these (check: finding).
  static std::string Expected(const std::vector<std::pair<std::string, std::string>>& findings) {
    // Goes by check, not by finding: the lines of one check keep the order given, and a check
    // without findings gets its ok line. A finding under a name not in kChecks would be counted in
    // the last line but never written. The role marks stay in for WithRole to fill.
    std::string text;
    for (const char* check : kChecks) {
      bool found = false;
      for (const auto& [where, finding] : findings) {
        if (where != check) continue;
        text += "finding  " + where + ": " + finding + "\n";
        found = true;
      }
      if (found) continue;
      text += "ok       " + std::string(check);
      // Four checks add a note to their ok line; the others end after the name.
      if (std::string(check) == "schema") text += ": cawv";
      if (std::string(check) == "layout version") text += ": 2 (current)";
      if (std::string(check) == "tools role") text += ": <tools role>";
      if (std::string(check) == "viewers role") text += ": <viewers>";
      text += "\n";
    }
    if (findings.empty()) return text + "repository fleet is sound\n";
    return text + "repository fleet is not sound: " + std::to_string(findings.size()) +
           (findings.size() == 1 ? " finding\n" : " findings\n");
  }

  // Each search starts again at the beginning, so the loop ends only because no role name contains
  // its own mark.
  std::string WithRole(std::string text) const {
    for (const auto& [mark, role] :
         {std::pair<std::string, std::string>{"<tools role>", tools_role_},
          {"<viewers>", viewers_role_}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), role);
      }
    }
    return text;
  }

  std::optional<PgTestServer> server_;
  ServerRepositoryScratch scratch_;
  std::string tools_role_;
  std::string viewers_role_;
  std::string user_;
};

TEST_F(AdminCheckServerTest, SoundAsCreated) {
  if (!server_) return;
  ProcessResult result = Admin({"check", "fleet"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, WithRole(Expected({})));
  ProcessResult as_json = Admin({"--json", "check", "fleet"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  json document = json::parse(as_json.out);
  EXPECT_EQ(document["repository"], "fleet");
  EXPECT_EQ(document["sound"], true);
  EXPECT_EQ(document["findings"], json::array());
  ASSERT_EQ(document["checks"].size(), std::size(kChecks));
  for (std::size_t i = 0; i < std::size(kChecks); ++i) {
    EXPECT_EQ(document["checks"][i]["check"], kChecks[i]);
    EXPECT_EQ(document["checks"][i]["sound"], true);
  }
}

// All cases share one repository: damage, check, repair, check again. A case's repair must
// therefore undo its damage completely, or the following cases see findings that are not theirs.
TEST_F(AdminCheckServerTest, EachWrongRightIsAFinding) {
  if (!server_) return;
  // PostgreSQL tells overloaded functions apart by argument types, so GRANT and REVOKE name them;
  // the findings show the same text.
  const std::string kFunction = "cawv.update_objects(text, text, integer, integer)";
  struct Case {
    const char* name;
    std::string damage;  // <role> and <user> stand for the tools role and the tool user
    std::string repair;
    std::vector<std::pair<std::string, std::string>> findings;
  };
  // A right given to one role can surface under several checks. UPDATE on objects, granted to the
  // tools role, is expected for the user too, and EXECUTE granted to PUBLIC also for the viewers
  // role. SELECT on the history given to the tools role is expected under that role alone.
  const Case cases[] = {
      {"the update function revoked",
       "REVOKE EXECUTE ON FUNCTION " + kFunction + " FROM <role>",
       "GRANT EXECUTE ON FUNCTION " + kFunction + " TO <role>",
       {{"rights of the tools role", "<role> may not EXECUTE " + kFunction}}},
      {"reading the objects revoked",
       "REVOKE SELECT ON cawv.objects FROM <role>",
       "GRANT SELECT ON cawv.objects TO <role>",
       {{"rights of the tools role", "<role> may not SELECT cawv.objects"}}},
      {"objects changed directly",
       "GRANT UPDATE ON cawv.objects TO <role>",
       "REVOKE UPDATE ON cawv.objects FROM <role>",
       {{"rights of the tools role", "<role> may UPDATE cawv.objects"},
        {"rights of the users", "user \"<user>\" may UPDATE cawv.objects"}}},
      {"the history read",
       "GRANT SELECT ON cawv.history TO <role>",
       "REVOKE SELECT ON cawv.history FROM <role>",
       {{"rights of the tools role", "<role> may SELECT cawv.history"}}},
      {"a user's own grant",
       "GRANT DELETE ON cawv.history TO <user>",
       "REVOKE DELETE ON cawv.history FROM <user>",
       {{"rights of the users", "user \"<user>\" may DELETE cawv.history"}}},
      {"the update function open to all",
       "GRANT EXECUTE ON FUNCTION " + kFunction + " TO PUBLIC",
       "REVOKE EXECUTE ON FUNCTION " + kFunction + " FROM PUBLIC",
       {{"rights of the tools role", "everyone (PUBLIC) may EXECUTE " + kFunction},
        {"rights of the viewers role", "<viewers> may EXECUTE " + kFunction}}},
      {"the tools role may log in",
       "ALTER ROLE <role> LOGIN",
       "ALTER ROLE <role> NOLOGIN",
       {{"tools role", "role <role> may log in"}}},
      {"the viewers change objects",
       "GRANT UPDATE ON cawv.objects TO <viewers>",
       "REVOKE UPDATE ON cawv.objects FROM <viewers>",
       {{"rights of the viewers role", "<viewers> may UPDATE cawv.objects"}}},
      {"the viewers miss the history",
       "REVOKE SELECT ON cawv.removed_history FROM <viewers>",
       "GRANT SELECT ON cawv.removed_history TO <viewers>",
       {{"rights of the viewers role", "<viewers> may not SELECT cawv.removed_history"}}},
      {"the viewers update",
       "GRANT EXECUTE ON FUNCTION " + kFunction + " TO <viewers>",
       "REVOKE EXECUTE ON FUNCTION " + kFunction + " FROM <viewers>",
       {{"rights of the viewers role", "<viewers> may EXECUTE " + kFunction}}},
  };
  // Fills the marks of the case table. "<tools role>", which Expected writes, does not contain
  // "<role>", so it survives for WithRole.
  auto fill = [&](std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<role>", tools_role_},
                                      {"<user>", user_},
                                      {"<viewers>", viewers_role_}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Sql(fill(c.damage)), "");
    ProcessResult result = Admin({"check", "fleet"});
    // Findings are a result, not an error of the tool: exit code 1, the text on standard output
    // and nothing on standard error.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, WithRole(fill(Expected(c.findings))));
    ProcessResult as_json = Admin({"--json", "check", "fleet"});
    EXPECT_EQ(as_json.exit_code, 1);
    EXPECT_EQ(json::parse(as_json.out)["sound"], false);
    ASSERT_EQ(Sql(fill(c.repair)), "");
    EXPECT_EQ(Admin({"check", "fleet"}).exit_code, 0);
  }
}

// A repository made before the viewers role: check says so, and adopting
// it makes the role with its rights.
TEST_F(AdminCheckServerTest, AMissingViewersRoleIsMadeByAdopting) {
  if (!server_) return;
  // PostgreSQL will not drop a role that still holds rights, so DROP OWNED BY takes those in this
  // database away first.
  ASSERT_EQ(Sql("DROP OWNED BY " + viewers_role_ + "; DROP ROLE " + viewers_role_), "");
  ProcessResult result = Admin({"check", "fleet"});
  EXPECT_EQ(result.exit_code, 1);
  // With no viewers role, "rights of the viewers role" is still expected as ok: the one cause
  // gives one finding.
  EXPECT_EQ(result.out, WithRole(Expected({{"viewers role",
                                            "no role <viewers> (cawvadmin create --server"
                                            " --adopt makes it)"}})));
  // Only the descriptor in the home folder goes; the schema and its data stay in the database for
  // --adopt to take over.
  std::filesystem::remove(home() + "/fleet.server");
  ProcessResult adopted = Admin({"create", "fleet", "--server", scratch_.ConnInfo(), "--adopt"});
  ASSERT_EQ(adopted.exit_code, 0) << adopted.err;
  EXPECT_EQ(Admin({"check", "fleet"}).out, WithRole(Expected({})));
}

// A missing table ends the output after the schema check, so the text is written out here:
// Expected would add ok lines for the seven other checks.
TEST_F(AdminCheckServerTest, AMissingTableIsAFinding) {
  if (!server_) return;
  ASSERT_EQ(Sql("DROP TABLE cawv.removed_history"), "");
  ProcessResult result = Admin({"check", "fleet"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "finding  schema: no table cawv.removed_history\n"
            "repository fleet is not sound: 1 finding\n");
}

}  // namespace
}  // namespace cawv::test
