// cawvadmin on server repositories: create --server and its refusals, the
// same command scripts giving the same output on both kinds, users that
// the tools can sign on as, and a layout newer than the tool knows. The
// admin signs on through PGPASSFILE, as an operator's ~/.pgpass would.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "admin_runner.h"
#include "support/fake_servers.h"
#include "support/pg_test_server.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string, on which json::parse in the callers throws,
// so a missing descriptor still fails the test.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw for a directory that is not there; the result
  // is then empty. A test may so ask for the files of home() before a create has succeeded.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // The iteration order of a directory is unspecified; sorting lets callers compare with a fixed
  // list or an earlier listing.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a fresh database on a PostgreSQL server and runs cawvadmin with the superuser's
// name and password file in its environment. Commands still go through Admin and RunSteps of the
// base class; only Environment is extended. server_ is empty when no server was found: SetUp then
// returns early and TearDown has nothing to drop, so code that uses server_ relies on SetUp having
// got past that point.
class AdminServerTest : public AdminTest {
 protected:
  void SetUp() override {
    PgTestServer::FindForTest(&server_);
    if (!server_) return;
    // The process id keeps test processes that run at the same time on one server out of each
    // other's databases.
    database_ = "cawv_admin_" + std::to_string(getpid());
    // This must be the name the tool itself derives from the database name, because Cleanup drops
    // the role by it and the --adopt test expects it in a message.
    tools_role_ = "cawv_tools_" + database_;
    // A run that was killed never reached TearDown. Its srv_alice would still be there, as the
    // user names are fixed, and would make a later "user add" fail.
    Cleanup();
    ASSERT_EQ(server_->CreateDatabase(database_), "");
    // The fields of a password file are escaped with backslashes.
    std::string password;
    // A colon separates the fields and a backslash escapes, so both need a backslash before them:
    // the password a:b\c is written as a\:b\\c.
    for (char c : server_->admin_password()) {
      if (c == ':' || c == '\\') password += '\\';
      password += c;
    }
    // The fields are host, port, database, user and password. The three stars let one line serve
    // each connection the tests make, whatever its host or database, as long as it is for the
    // admin user.
    pgpass_ = WorkFile("pgpass", "*:*:*:" + server_->admin_user() + ":" + password + "\n");
    // libpq ignores a password file that group or others may access, and the sign-on would then
    // fail for want of a password.
    ASSERT_EQ(chmod(pgpass_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (server_) Cleanup();
  }

  // Roles belong to the whole cluster: the tool users and the tools role
  // of this test's database go with it.
  void Cleanup() const {
    // The order counts. PostgreSQL refuses to drop a role that still has privileges on objects of
    // a database, so the tools role goes last, after the database that holds such objects. IF
    // EXISTS lets the same calls serve before the first create and after a test that added no
    // users.
    for (const char* user : {"srv_alice", "srv_bob"}) {
      server_->AdminExec("DROP ROLE IF EXISTS " + std::string(user));
    }
    server_->DropDatabase(database_);
    server_->AdminExec("DROP ROLE IF EXISTS " + tools_role_);
  }

  std::map<std::string, std::string> Environment() const override {
    std::map<std::string, std::string> env = AdminTest::Environment();
    // Read anew for each run, so a test that points pgpass_ at another file changes how its later
    // commands sign on.
    env["PGPASSFILE"] = pgpass_;
    // The user has to come from the environment, because create refuses a connection string that
    // names one.
    env["PGUSER"] = server_->admin_user();
    return env;
  }

  std::string ConnInfo() const { return server_->ConnInfo(true, database_); }
  std::string Descriptor(const std::string& name) const { return home() + "/" + name + ".server"; }

  // Takes no cost options, unlike CreateRepository: the server checks the passwords here, so there
  // is no local hash to make cheap.
  void CreateServerRepository(const std::string& name) const {
    ProcessResult created = Admin({"create", name, "--server", ConnInfo()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // The server repository "remote" with class Host, object h1 and the tool
  // user srv_alice (password "tr0ub4dor&3").
  void CreateRemoteWithToolUser() const {
    CreateServerRepository("remote");
    // Each step gives the arguments, standard input, exit code and expected output. Where the
    // expected error text is left out it is "", so a stray warning fails the step too.
    RunSteps({
        {{"class", "add", "remote", "Host"}, {}, 0, "added class Host\n"},
        {{"object", "add", "remote", "Host", "h1"}, {}, 0, "added object h1 of class Host\n"},
        {{"user", "add", "remote", "srv_alice", "--password-stdin"},
         "tr0ub4dor&3\n",
         0,
         "added user srv_alice\n"},
    });
  }

  // One SQL command in this test's database as the superuser; "" or why not.
  std::string Sql(const std::string& sql) const { return server_->AdminExec(sql, database_); }

  // Empty until SetUp has found a server, and for the whole test if there is none.
  std::optional<PgTestServer> server_;
  std::string database_;
  std::string tools_role_;
  std::string pgpass_;
};

TEST_F(AdminServerTest, CreateWritesAPrivateDescriptorOfTheDatabase) {
  ProcessResult created = Admin({"create", "fleet", "--server", ConnInfo()});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "created repository fleet (" + Descriptor("fleet") +
                             ")\nthe server checks each sign-on's password (SCRAM-SHA-256)\n");
  EXPECT_EQ(created.err, "");
  struct stat info;
  ASSERT_EQ(stat(Descriptor("fleet").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // exactly read and write for the owner passes.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Comparing parsed documents ignores key order and spacing but not extra keys: a descriptor made
  // without --insecure-transport must not mention insecure_transport at all.
  EXPECT_EQ(json::parse(ReadWhole(Descriptor("fleet"))), json({{"kind", "postgresql"},
                                                               {"conninfo", ConnInfo()},
                                                               {"connect_timeout_s", 10},
                                                               {"statement_timeout_ms", 30000}}));
  // Neither a .db file nor a temporary file may stay beside the descriptor.
  EXPECT_EQ(FilesIn(home()), std::vector<std::string>{"fleet.server"});

  ProcessResult shown = Admin({"--json", "info", "fleet"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  json document = json::parse(shown.out);
  // The size depends on the server, so it is only checked to be positive and then taken out, which
  // lets the rest be compared as a whole.
  EXPECT_GT(document["size_bytes"].get<long long>(), 0);
  document.erase("size_bytes");
  EXPECT_EQ(document, json({{"name", "fleet"},
                            {"kind", "server"},
                            {"path", Descriptor("fleet")},
                            {"schema_version", 2},
                            {"password_check", "scram-sha-256"},
                            {"insecure_transport", false},
                            {"read_only", false},
                            {"users", 0},
                            {"classes", 0},
                            {"objects", 0},
                            {"status_texts", 0},
                            {"history_rows", 0}}));
}

TEST_F(AdminServerTest, CreateRefusesLeavingNothingBehind) {
  CreateRepository("local");
  CreateServerRepository("remote");
  // Taken once both repositories exist; each refusal below must leave the list of file names just
  // like this.
  const std::vector<std::string> before = FilesIn(home());
  // The rows named "other" use a free name, so their refusal has to come from the connection
  // string. The rows "remote", "local" and "bad/name" have a good connection string, so theirs has
  // to come from the name. For "remote" the database also holds a repository already, yet the
  // message must be about the name, which means that a taken name is reported ahead of what the
  // database contains.
  struct Case {
    std::string name;
    std::string conninfo;
    std::string error;
  } cases[] = {
      {"other", ConnInfo() + " user=cawv", "must not name a user"},
      {"other", ConnInfo() + " password=secret", "must not name a password"},
      {"other", "host='unclosed", "the connection string is not understood"},
      {"other", "postgresql://[::1", "the connection string is not understood"},
      {"other", ConnInfo() + " passfile=/dev/null", "must not name a passfile"},
      {"other", ConnInfo() + " service=prod", "must not name a service"},
      {"other", server_->PlainTcpConnInfo(database_),
       "sslmode=disable lets a server that has not proven who it is ask for the password"},
      {"remote", ConnInfo(), "repository \"remote\" exists"},
      {"local", ConnInfo(), "repository \"local\" exists"},
      {"bad/name", ConnInfo(), "repository name"},
      // No such database: nothing on the server to describe.
      {"other", server_->ConnInfo(true, database_ + "_none"), "cannot sign on to the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.conninfo);
    ProcessResult refused = Admin({"create", c.name, "--server", c.conninfo});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    // A password given must not come back in any message.
    EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
    EXPECT_EQ(FilesIn(home()), before);
  }
}

TEST_F(AdminServerTest, InfoShowsWhatIsTrueOfAServer) {
  CreateServerRepository("remote");
  ProcessResult shown = Admin({"info", "remote"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Of the values shown only the database size varies from server to server, and for it alone the
  // text is a pattern: a first digit of 1 to 9 rules out zero. The match covers the whole output,
  // so an added, missing or reordered line fails.
  EXPECT_TRUE(std::regex_match(shown.out,
                               std::regex("name:           remote\n"
                                          "kind:           server\n"
                                          "path:           " +
                                          Descriptor("remote") +
                                          "\n"
                                          "schema version: 2\n"
                                          "password check: by the server \\(SCRAM-SHA-256\\)\n"
                                          "transport:      only to a server that proves who it is\n"
                                          "access:         read-write\n"
                                          "users:          0\n"
                                          "classes:        0\n"
                                          "objects:        0\n"
                                          "status texts:   0\n"
                                          "history rows:   0\n"
                                          "database size:  [1-9][0-9]* bytes\n")))
      << shown.out;
}

// Plain TCP only when asked for, recorded in the descriptor, and refused
// again once the descriptor no longer says so.
TEST_F(AdminServerTest, InsecureTransportIsAskedForAndRecorded) {
  // Channel binding ties a SCRAM sign-on to its TLS session, and this connection has none.
  std::string plain = server_->PlainTcpConnInfo(database_) + " channel_binding=disable";
  ProcessResult created = Admin({"create", "plain", "--server", plain, "--insecure-transport"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // The command succeeds and still writes to standard error: the warning must be there in full and
  // nothing else with it.
  EXPECT_EQ(created.err,
            "cawvadmin: warning: repository plain allows insecure transport: a server that has "
            "not proven who it is may be sent the passwords of sign-ons\n");
  json descriptor = json::parse(ReadWhole(Descriptor("plain")));
  EXPECT_EQ(descriptor["insecure_transport"], true);
  ProcessResult shown = Admin({"--json", "info", "plain"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(json::parse(shown.out)["insecure_transport"], true);
  shown = Admin({"info", "plain"});
  EXPECT_NE(shown.out.find("transport:      insecure allowed (insecure_transport)\n"),
            std::string::npos)
      << shown.out;

  // The connection string in the descriptor keeps its sslmode=disable and only the permission
  // goes. The refusal below therefore comes from opening the repository, and shows that the check
  // is not left to create alone.
  descriptor.erase("insecure_transport");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next command reads it. Truncating an existing file also keeps its mode of 0600.
  std::ofstream(Descriptor("plain")) << descriptor.dump();
  RunSteps({{{"class", "list", "plain"},
             {},
             1,
             "",
             "cawvadmin: repository \"plain\": sslmode=disable lets a server that has not proven "
             "who it is ask for the password: leave sslmode out or give sslmode=verify-full, with "
             "sslrootcert= the server's CA\n"}});
}

TEST_F(AdminServerTest, ADatabaseThatHoldsARepositoryIsTakenOnlyWithAdopt) {
  CreateServerRepository("first");
  // This class marks the contents of the database. Finding it through the second name at the end
  // shows that --adopt used what was there and did not lay out an empty repository over it.
  RunSteps({{{"class", "add", "first", "Host"}, {}, 0, "added class Host\n"}});
  ProcessResult refused = Admin({"create", "second", "--server", ConnInfo()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "cawvadmin: repository \"second\": the database \"" + database_ +
                             "\" already holds a repository (layout version 2, tools role " +
                             tools_role_ + "); --adopt uses it\n");
  // The refused create must not leave second.server, or the create with --adopt below would meet a
  // name in use.
  EXPECT_EQ(FilesIn(home()), std::vector<std::string>{"first.server"});
  ProcessResult adopted = Admin({"create", "second", "--server", ConnInfo(), "--adopt"});
  ASSERT_EQ(adopted.exit_code, 0) << adopted.err;
  // Both descriptors now lead to one database, so the class added as "first" is listed as
  // "second".
  RunSteps({{{"class", "list", "second"}, {}, 0, "CLASS\nHost\n"}});
}

TEST_F(AdminServerTest, ANameThatIsBothKindsIsRefused) {
  CreateRepository("both");
  CreateServerRepository("remote");
  // create refuses a name that is in use, so the clash is made by hand. The copy comes from a
  // descriptor that works, which leaves the presence of both files as the one thing to object to.
  std::filesystem::copy_file(Descriptor("remote"), Descriptor("both"));
  ASSERT_EQ(chmod(Descriptor("both").c_str(), 0600), 0);
  RunSteps({{{"class", "list", "both"},
             {},
             1,
             "",
             "cawvadmin: repository \"both\" is both a local file (" + RepositoryFile("both") +
                 ") and a server descriptor (" + Descriptor("both") + "); remove one\n"}});
}

// What the kinds cannot share: the store's own copy and cost.
TEST_F(AdminServerTest, BackupAndCostAreTheServersOwn) {
  CreateServerRepository("remote");
  // The backup target is an empty file that WorkFile has just made; the message has to be about
  // the kind of repository and not about that file. Both steps expect no output and a complete
  // error line.
  RunSteps({
      {{"backup", "remote", WorkFile("unused", "")},
       {},
       1,
       "",
       "cawvadmin: repository \"remote\" is on a server: back it up with the server's tools, "
       "e.g. pg_dump\n"},
      {{"cost", "set", "remote", "--ops", "3"},
       {},
       1,
       "",
       "cawvadmin: repository \"remote\" is on a server: its passwords are the server's (SCRAM)\n"},
  });
}

// Runs `args` with "--home DIR" before them, so that one name serves both
// kinds, each in its directory.
std::vector<std::string> InHome(const std::string& dir, std::vector<std::string> args) {
  // The vector was passed by value, so a caller's script step stays unchanged and can be used
  // again for the other directory. {"class", "list", "demo"} becomes {"--home", dir, "class",
  // "list", "demo"}.
  args.insert(args.begin(), {"--home", dir});
  return args;
}

// Output with what differs between the kinds by nature made alike: the
// times, and who made an operator's change (the login user for a local
// file, the signed-on role on a server).
std::string Comparable(std::string text, const std::string& by) {
  // The braces fix the lengths, eight characters for the time such as 10:20:30, so a time in any
  // other form stays in the text and shows up as a difference.
  text = std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"), "<at>");
  // The word boundaries keep longer names whole. An underscore counts as a word character, so with
  // "alice" as the name, "srv_alice" is left alone.
  text = std::regex_replace(text, std::regex("\\b" + by + "\\b"), "<by>");
  // Tables line up to their widest cell, which the names above change.
  return std::regex_replace(text, std::regex(" {2,}"), "  ");
}

// Holds no expected output: what the local repository prints is the expectation for the server.
struct ScriptStep {
  std::vector<std::string> args;  // after "--home DIR"; "demo" is the repository
  std::optional<std::string> input;
};

TEST_F(AdminServerTest, TheSameScriptsGiveTheSameOutputOnBothKinds) {
  // No "class add" of the script makes Router, so this import is tried once without
  // --create-classes and once with it.
  std::string import_csv =
      WorkFile("import.csv", "class,name,severity,status_no\nRouter,r1,4,3\nRouter,r2,0,0\n");
  // By the time this is imported the script has added host2, so the second row collides while the
  // first, r3, is new. If the kinds differed in what they keep of such an import, the exports and
  // listings after it would show it.
  std::string duplicate_csv =
      WorkFile("duplicate.csv", "class,name,severity,status_no\nRouter,r3,1,1\nHost,host2,1,1\n");
  // The steps build on one another, and their order is part of the test: a repeated "class add"
  // meets the class the first one made, the histories need the changes before them, and the
  // removals come near the end. A step put in between may change what later steps print, but no
  // expected text has to be adapted, since both repositories see the same sequence.
  const std::vector<ScriptStep> script = {
      {{"user", "add", "demo", "srv_alice", "--password-stdin"}, "first one\n"},
      {{"user", "add", "demo", "srv_alice", "--password-stdin"}, "again\n"},
      {{"user", "add", "demo", "srv_bob", "--password-stdin"}, "\n"},
      {{"user", "passwd", "demo", "srv_bob", "--password-stdin"}, "x\n"},
      {{"user", "passwd", "demo", "srv_alice", "--password-stdin"}, "second one\n"},
      {{"--json", "user", "list", "demo"}, {}},
      {{"class", "add", "demo", "Printer"}, {}},
      {{"class", "add", "demo", "Host"}, {}},
      {{"class", "add", "demo", "Host"}, {}},
      {{"class", "add", "demo", "host"}, {}},
      {{"class", "list", "demo"}, {}},
      {{"status", "add", "demo", "Running", "3"}, {}},
      {{"status", "add", "demo", "Up", "3"}, {}},
      {{"status", "add", "demo", "Running", "4"}, {}},
      {{"status", "add", "demo", "Down", "-1"}, {}},
      {{"--json", "status", "list", "demo"}, {}},
      {{"object", "add", "demo", "Host", "host2", "--severity", "9", "--status-no", "42"}, {}},
      {{"object", "add", "demo", "Host", "host1", "--severity", "5", "--status-no", "3"}, {}},
      {{"object", "add", "demo", "Host", "host1"}, {}},
      {{"object", "add", "demo", "Host", "h*[x]"}, {}},
      {{"object", "add", "demo", "Printer", "p1"}, {}},
      {{"object", "add", "demo", "Nope", "x"}, {}},
      {{"object", "set", "demo", "Host", "host1", "--severity", "7"}, {}},
      {{"object", "set", "demo", "Host", "host1", "--status-text", "Down"}, {}},
      {{"object", "set", "demo", "Host", "nope", "--severity", "1"}, {}},
      {{"object", "show", "demo", "Host", "host1"}, {}},
      {{"--json", "object", "show", "demo", "Host", "host2"}, {}},
      {{"object", "list", "demo"}, {}},
      {{"object", "list", "demo", "--name", "host[12]"}, {}},
      {{"object", "list", "demo", "--name", "h*[^0-9]"}, {}},
      {{"object", "list", "demo", "--name", "h[*][[]x]"}, {}},
      {{"object", "list", "demo", "--name", "?1"}, {}},
      {{"object", "list", "demo", "--name", "host[1"}, {}},
      {{"object", "list", "demo", "--name", "[^h]*"}, {}},
      {{"object", "list", "demo", "--name", "*[]x]"}, {}},
      {{"object", "list", "demo", "--name", "[-p]?"}, {}},
      {{"object", "list", "demo", "--name", "h*[x-]*"}, {}},
      {{"object", "list", "demo", "--name", "host."}, {}},
      {{"object", "list", "demo", "--name", ""}, {}},
      {{"object", "list", "demo", "--severity", "9", "--severity", "0"}, {}},
      {{"object", "list", "demo", "--status-text", "Running"}, {}},
      {{"object", "list", "demo", "--updated-since", "2000-01-01T00:00:00Z"}, {}},
      {{"--json", "object", "list", "demo", "--class", "Host"}, {}},
      {{"object", "history", "demo", "Host", "host1"}, {}},
      {{"--json", "object", "history", "demo", "Host", "host1"}, {}},
      {{"object", "import", "demo", duplicate_csv, "--create-classes"}, {}},
      {{"object", "import", "demo", import_csv}, {}},
      {{"object", "import", "demo", import_csv, "--create-classes"}, {}},
      {{"object", "export", "demo"}, {}},
      {{"object", "export", "demo", "--format", "jsonl", "--class", "Router"}, {}},
      {{"summary", "demo"}, {}},
      {{"--json", "summary", "demo", "--class", "Host"}, {}},
      {{"object", "remove", "demo", "Host", "host1"}, {}},
      {{"changes", "demo"}, {}},
      {{"--json", "changes", "demo", "--limit", "1"}, {}},
      {{"changes", "demo", "--class", "Printer"}, {}},
      {{"class", "remove", "demo", "Host"}, {}},
      {{"status", "remove", "demo", "Running"}, {}},
      {{"status", "remove", "demo", "Down"}, {}},
      {{"object", "set", "demo", "Router", "r1", "--severity", "2"}, {}},
      {{"class", "remove", "demo", "Router"}, {}},
      {{"--json", "class", "remove", "demo", "Router", "--force"}, {}},
      {{"--json", "changes", "demo", "--class", "Router"}, {}},
      {{"history", "prune", "demo", "--keep", "0"}, {}},
      {{"changes", "demo"}, {}},
      {{"user", "remove", "demo", "srv_bob"}, {}},
      {{"user", "remove", "demo", "srv_alice"}, {}},
      {{"user", "list", "demo"}, {}},
  };
  // Both repositories are called "demo", each in a directory of its own, so messages that quote
  // the name come out alike.
  std::string local_home = home() + "/local";
  std::string server_home = home() + "/server";
  {
    // The output of the two create commands is not compared: it names different paths, and only
    // the local one speaks of the cost of a sign-on.
    std::vector<std::string> args = InHome(local_home, {"create", "demo"});
    args.insert(args.end(), kCheapCost.begin(), kCheapCost.end());
    ProcessResult created = Admin(args);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    created = Admin(InHome(server_home, {"create", "demo", "--server", ConnInfo()}));
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }
  // Looked up by user id, because Environment passes the tool no variable with a login name.
  std::string login = getpwuid(geteuid())->pw_name;
  // Guards against an empty success: if both kinds failed each step with the same message, the
  // comparisons below would all pass. Counting the local runs is enough, as the exit codes are
  // compared for each step.
  int succeeded = 0;
  for (const ScriptStep& step : script) {
    SCOPED_TRACE(Describe(step.args));
    ProcessResult local = Admin(InHome(local_home, step.args), step.input);
    ProcessResult server = Admin(InHome(server_home, step.args), step.input);
    EXPECT_EQ(server.exit_code, local.exit_code);
    EXPECT_EQ(Comparable(server.out, server_->admin_user()), Comparable(local.out, login));
    // Compared as it stands, without Comparable, so an error message must not depend on the kind,
    // the time or the signed-on user.
    EXPECT_EQ(server.err, local.err);
    succeeded += local.exit_code == 0 ? 1 : 0;
  }
  // Most steps change or show something; the refusals are the rest.
  EXPECT_GT(succeeded, static_cast<int>(script.size()) / 2);
}

// libpq's message of a refused connection spans two lines; the admin's
// message has them on one, joined with "; ", with nothing escaped.
TEST_F(AdminServerTest, ARefusedConnectionIsSaidOnOneLine) {
  // The repository has to be created while the server can be reached; the descriptor is then
  // replaced.
  CreateServerRepository("fleet");
  // libpq takes the last value of a repeated keyword, so the added port=1 overrides the port
  // within ConnInfo(), as the "port 1" in the expected message confirms.
  WriteDescriptorFile(home(), "fleet", ConnInfo() + " port=1", 2, 30000);
  RunSteps({{{"info", "fleet"},
             {},
             1,
             "",
             "cawvadmin: repository \"fleet\": cannot sign on to the server: connection to server "
             "at \"127.0.0.1\", port 1 failed: Connection refused; Is the server running on that "
             "host and accepting TCP/IP connections?\n"}});
}

// --name takes SQLite's GLOB patterns, and a server repository must match
// what a local file does (the reference), also for a range written
// backwards, which adds nothing to its set, and for names full of what a
// regular expression would take for operators.
TEST_F(AdminServerTest, TheNamePatternsMatchTheSameOnBothKinds) {
  // Outside a set, GLOB takes characters such as . + ( ) $ ^ and the backslash as they are, while
  // a regular expression would not. The last two names are single characters of two UTF-8 bytes
  // each, which "?" has to count as one.
  const std::vector<std::string> names = {
      "a",       "b",   "c",  "m",   "z",  "]",           "^x",   "a-b",
      "a.b",     "axb", "a+", "(x)", "$1", "back\\slash", "zeta", "\xC3\xA9" /* é */,
      "\xC3\xBC" /* ü */};
  struct Case {
    const char* pattern;
    // Order is compared too. "$1" (0x24) comes first and the two-byte names (0xC3) come after
    // "zeta", so a listing sorted by the server's locale could fail here.
    std::vector<std::string> matched;  // in the listing's byte order
  };
  // In "[z-a]" the z counts as a member by itself and the backwards range adds nothing, so z
  // matches and a does not; "[^z-a]" excludes only z. A "]" right after "[" is a member, so "[]]"
  // matches "]". The last hyphen in "a[+.-]*" is a member too, which gives a+, a-b and a.b but not
  // axb. Between à (U+00E0) and ö (U+00F6) lies é (U+00E9) but not ü (U+00FC). A set that is never
  // closed, "[a", matches nothing.
  const Case cases[] = {
      {"*",
       {"$1", "(x)", "]", "^x", "a", "a+", "a-b", "a.b", "axb", "b", "back\\slash", "c", "m", "z",
        "zeta", "\xC3\xA9", "\xC3\xBC"}},
      {"?", {"]", "a", "b", "c", "m", "z", "\xC3\xA9", "\xC3\xBC"}},
      {"[abc]", {"a", "b", "c"}},
      {"[a-c]", {"a", "b", "c"}},
      {"[^a]", {"]", "b", "c", "m", "z", "\xC3\xA9", "\xC3\xBC"}},
      {"[]]", {"]"}},
      {"[z-a]", {"z"}},
      {"[z-a]*", {"z", "zeta"}},
      {"[^z-a]", {"]", "a", "b", "c", "m", "\xC3\xA9", "\xC3\xBC"}},
      {"[\xC3\xA0-\xC3\xB6]", {"\xC3\xA9"}},  // [à-ö]: ranges of code points
      {"[\xC3\xB6-\xC3\xA0]*", {}},           // [ö-à]*: backwards, only ö
      {"[]-a]", {"]", "a"}},
      {"a[+.-]*", {"a+", "a-b", "a.b"}},
      {"a.b", {"a.b"}},
      {"a+", {"a+"}},
      {"(x)", {"(x)"}},
      {"$1", {"$1"}},
      {"back\\*", {"back\\slash"}},
      {"*[(^]*", {"(x)", "^x"}},
      {"[a", {}},
  };
  std::string local_home = home() + "/local";
  std::string server_home = home() + "/server";
  std::vector<std::string> create = InHome(local_home, {"create", "demo"});
  create.insert(create.end(), kCheapCost.begin(), kCheapCost.end());
  // The list runs in the order written, so both repositories exist before the class is added to
  // either.
  for (const std::vector<std::string>& args :
       {create, InHome(server_home, {"create", "demo", "--server", ConnInfo()}),
        InHome(local_home, {"class", "add", "demo", "Host"}),
        InHome(server_home, {"class", "add", "demo", "Host"})}) {
    ProcessResult done = Admin(args);
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }
  for (const std::string& home_dir : {local_home, server_home}) {
    for (const std::string& name : names) {
      ProcessResult added = Admin(InHome(home_dir, {"object", "add", "demo", "Host", name}));
      // Stops at the first name that cannot be added, since a missing name would falsify the
      // expected lists of many patterns.
      ASSERT_EQ(added.exit_code, 0) << name << ": " << added.err;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Both kinds are held to the same written list and not just to each other, so a change that
    // altered both alike would still be noticed.
    for (const std::string& home_dir : {local_home, server_home}) {
      SCOPED_TRACE(home_dir);
      ProcessResult listed =
          Admin(InHome(home_dir, {"--json", "object", "list", "demo", "--name", c.pattern}));
      // Checked ahead of the fatal assertion, so that the tool's message is in the report when the
      // command fails.
      EXPECT_EQ(listed.err, "");
      ASSERT_EQ(listed.exit_code, 0);
      std::vector<std::string> matched;
      for (const json& object : json::parse(listed.out)) matched.push_back(object["name"]);
      EXPECT_EQ(matched, c.matched);
    }
  }
}

TEST_F(AdminServerTest, AUserAddedIsARoleTheToolsSignOnAs) {
  CreateRemoteWithToolUser();
  // Starts a separate program that signs on as srv_alice with the given password and updates h1.
  // It gets an environment of its own, without the PGPASSFILE and PGUSER of the admin runs, so it
  // cannot succeed on the admin's credentials.
  auto probe = [&](const std::string& password) {
    ProcessOptions options;
    options.program = CAWV_UPDATE_PROBE;
    options.args = {"remote", "srv_alice", password, "Host", "h1", "1"};
    options.env = {{"CAWVAPI_HOME", home()}, {"HOME", home()}};
    return RunProcess(options);
  };
  ProcessResult signed_on = probe("tr0ub4dor&3");
  EXPECT_EQ(signed_on.exit_code, 0) << signed_on.out << signed_on.err;
  // A wrong password must fail, or the success above would prove nothing about the password: a
  // server set to trust local connections would let both in.
  EXPECT_NE(probe("wrong").exit_code, 0);

  // The tool's update is stamped with its role by the server.
  ProcessResult history = Admin({"--json", "object", "history", "remote", "Host", "h1"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  json rows = json::parse(history.out);
  // Exactly one row: adding the object wrote none, and neither did the probe that was turned away.
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["by"], "srv_alice");

  // The server holds a SCRAM verifier, never the password.
  PgConn conn = server_->ConnectAsAdmin(database_);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK);
  // pg_authid holds the stored password and is open to superusers only, hence the admin's
  // connection. The comparison is made on the server, so the verifier itself does not reach the
  // test.
  PGresult* stored = PQexec(conn.get(),
                            "SELECT rolpassword LIKE 'SCRAM-SHA-256$%', rolcanlogin FROM pg_authid"
                            " WHERE rolname = 'srv_alice'");
  // A query that failed has no rows, so this covers errors as well as a missing role.
  ASSERT_EQ(PQntuples(stored), 1);
  // In libpq's text format a boolean arrives as "t" or "f".
  EXPECT_STREQ(PQgetvalue(stored, 0, 0), "t");
  EXPECT_STREQ(PQgetvalue(stored, 0, 1), "t");
  PQclear(stored);

  RunSteps({{{"user", "passwd", "remote", "srv_alice", "--password-stdin"},
             "correct horse\n",
             0,
             "changed the password of user srv_alice\n"}});
  // The old password has to stop working as well as the new one start.
  EXPECT_NE(probe("tr0ub4dor&3").exit_code, 0);
  EXPECT_EQ(probe("correct horse").exit_code, 0);

  // A role of the server that is not the repository's is no user of it.
  ASSERT_EQ(server_->AdminExec("CREATE ROLE srv_bob LOGIN"), "");
  // Role names are shared by the whole cluster, so the two sides differ: passwd and remove must
  // not touch a role that is foreign to the repository, while add must report the name as taken.
  // The last step removes the repository's own user, for the checks that follow.
  RunSteps({
      {{"user", "passwd", "remote", "srv_bob", "--password-stdin"},
       "x\n",
       1,
       "",
       "cawvadmin: no user \"srv_bob\"\n"},
      {{"user", "remove", "remote", "srv_bob"}, {}, 1, "", "cawvadmin: no user \"srv_bob\"\n"},
      {{"user", "add", "remote", "srv_bob", "--password-stdin"},
       "x\n",
       1,
       "",
       "cawvadmin: user \"srv_bob\" exists\n"},
      {{"user", "remove", "remote", "srv_alice"}, {}, 0, "removed user srv_alice\n"},
  });
  // The password was right a moment ago, so this failure comes from the removed role.
  EXPECT_NE(probe("correct horse").exit_code, 0);
  history = Admin({"--json", "object", "history", "remote", "Host", "h1"});
  // History keeps the name of a user who has been removed.
  EXPECT_EQ(json::parse(history.out)[0]["by"], "srv_alice");
}

TEST_F(AdminServerTest, ANewerLayoutIsRefusedWithNothingChanged) {
  CreateServerRepository("remote");
  // The number is stored as text. Only this entry changes and the tables stay as they are, so the
  // refusal rests on the version number alone.
  ASSERT_EQ(Sql("UPDATE cawv.settings SET value = '99' WHERE key = 'schema_version'"), "");
  std::string refused =
      "cawvadmin: repository \"remote\": the database holds a repository of version 99, newer "
      "than this tool knows (2)\n";
  // Both ways to the database are tried, through the existing descriptor and by a new create. The
  // create must report the version and not offer --adopt, which it does for a database of a known
  // layout.
  RunSteps({
      {{"class", "add", "remote", "Host"}, {}, 1, "", refused},
      {{"create", "again", "--server", ConnInfo()},
       {},
       1,
       "",
       "cawvadmin: repository \"again\": the database holds a repository of version 99, newer "
       "than this tool knows (2)\n"},
  });
  // The refused create must not have written again.server.
  EXPECT_EQ(FilesIn(home()), std::vector<std::string>{"remote.server"});
  // An older layout is brought up to date by the next command.
  ASSERT_EQ(Sql("UPDATE cawv.settings SET value = '1' WHERE key = 'schema_version'"), "");
  // "(none)" also shows that the refused "class add" left no class. Only the stored number was
  // lowered to 1, so the upgrade runs over a layout already of version 2 and has to cope with what
  // it finds there.
  RunSteps({{{"class", "list", "remote"}, {}, 0, "(none)\n"}});
  EXPECT_EQ(json::parse(Admin({"--json", "info", "remote"}).out)["schema_version"], 2);
}

// Shows that the upgrade replaces the function in the database and does not just raise the version
// number. The stub put in its place has the same name and argument types, so it takes over from
// the real function instead of standing beside it as an overload, and it returns 0 without
// touching an object.
TEST_F(AdminServerTest, AVersionOneLayoutGetsTheNewUpdateFunctionWhenOpened) {
  CreateRemoteWithToolUser();
  // A stand-in for the function of version 1, which updates nothing.
  ASSERT_EQ(Sql("UPDATE cawv.settings SET value = '1' WHERE key = 'schema_version';"
                "CREATE OR REPLACE FUNCTION cawv.update_objects(class_name text, object_name text,"
                " new_severity integer, new_status integer) RETURNS integer"
                " LANGUAGE sql SECURITY DEFINER AS 'SELECT 0'"),
            "");
  auto probe = [&] {
    ProcessOptions options;
    options.program = CAWV_UPDATE_PROBE;
    options.args = {"remote", "srv_alice", "tr0ub4dor&3", "Host", "h1", "1"};
    options.env = {{"CAWVAPI_HOME", home()}, {"HOME", home()}};
    return RunProcess(options);
  };
  // The tools sign on only to the layout they know.
  EXPECT_NE(probe().exit_code, 0);
  // A command that only reads is enough to bring the layout up to date. It has to come before the
  // next probe, since the tools turn away a version 1 layout and do not upgrade it themselves.
  RunSteps({{{"class", "list", "remote"}, {}, 0, "CLASS\nHost\n"}});
  EXPECT_EQ(json::parse(Admin({"--json", "info", "remote"}).out)["schema_version"], 2);
  // The function is the new one, and the tools may still call it.
  ProcessResult updated = probe();
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  ProcessResult history = Admin({"--json", "object", "history", "remote", "Host", "h1"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  json rows = json::parse(history.out);
  // One row means that the probe refused before the upgrade changed nothing and that the second
  // one reached a function that really updates; the stub would have left the history empty.
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["by"], "srv_alice");
  // The severity is the probe's last argument, so the value went through the new function to the
  // table.
  EXPECT_EQ(rows[0]["severity"], 1);
}

// Relies on Environment reading pgpass_ at each run: the empty file replaces the one from SetUp
// for the commands below, while PGUSER still names the admin. What is missing is the password
// alone.
TEST_F(AdminServerTest, TheAdminsPasswordComesFromStandardInputOnlyForCreate) {
  // Without a password file the server's refusal is libpq's own, and
  // create takes the password from one line of standard input.
  pgpass_ = WorkFile("empty-pgpass", "");
  ASSERT_EQ(chmod(pgpass_.c_str(), 0600), 0);
  // Run without a terminal and without input, so nobody can be asked for the password and the test
  // cannot hang at a prompt.
  ProcessResult without = AdminWithoutTerminal({"create", "remote", "--server", ConnInfo()}, {});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.err.find("cannot sign on to the server"), std::string::npos) << without.err;
  // Holds whether or not the failed create made the directory, since FilesIn gives an empty list
  // for one that is missing.
  EXPECT_EQ(FilesIn(home()), std::vector<std::string>{});
  // The same command with the option and the password added. The password file is still empty, so
  // success shows that the line from standard input was used.
  ProcessResult with =
      AdminWithoutTerminal({"create", "remote", "--server", ConnInfo(), "--password-stdin"},
                           server_->admin_password() + "\n");
  EXPECT_EQ(with.exit_code, 0) << with.err;
  EXPECT_EQ(FilesIn(home()), std::vector<std::string>{"remote.server"});
}

}  // namespace
}  // namespace cawv::test
