// No password to a server that has not proven who it is: the tools and the
// admin tool against a stand-in server (tests/support/fake_pg_server.py)
// that never offers TLS and asks for the password in the clear or as MD5,
// and records whatever arrives.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin_runner.h"

extern char** environ;

namespace cawv::test {
namespace {

// The stand-in server, listening on 127.0.0.1 or on a Unix socket until it
// goes.
class FakeServer {
 public:
  // `socket`: empty for TCP; `auth`: "cleartext" or "md5".
  FakeServer(const TempDir& work, const std::string& tag, const std::string& auth,
             const std::string& socket = "")
      : ready_(work.Join(tag + ".ready")), record_(work.Join(tag + ".record")) {
    std::vector<std::string> args = {
        "/usr/bin/python3", FAKE_PG_SERVER, ready_, socket.empty() ? "tcp" : socket, auth, record_};
    std::vector<char*> argv = ExecArray(args);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Waits as long as it takes: a server that never gets ready fails the
    // test by the harness's own timeout.
    while (pid_ > 0 && !ReadFile(ready_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (std::optional<std::string> port = ReadFile(ready_)) port_ = std::stoi(*port);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // What arrived so far, one event a line; see fake_pg_server.py.
  std::string Record() const { return ReadFile(record_).value_or(""); }

 private:
  std::string ready_;
  std::string record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class TransportTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(home().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(user_home().c_str(), 0700), 0);
    // Everywhere libpq looks for a password of its own: never to be used.
    std::string fallback = "*:*:*:*:fallbackpw\n";
    WorkFile("home/.pgpass", fallback);
    ASSERT_EQ(chmod((user_home() + "/.pgpass").c_str(), 0600), 0);
    pgpass_ = WorkFile("pgpass", fallback);
    ASSERT_EQ(chmod(pgpass_.c_str(), 0600), 0);
  }

  std::string user_home() const { return home() + "/../home"; }

  std::map<std::string, std::string> Environment() const override {
    std::map<std::string, std::string> env = AdminTest::Environment();
    env["PGPASSWORD"] = "fallbackpw";
    env["PGPASSFILE"] = pgpass_;
    env.insert(extra_env_.begin(), extra_env_.end());
    return env;
  }

  // Writes the descriptor of repository "prod" as cawvadmin would.
  void WriteDescriptor(const std::string& conninfo, bool insecure = false,
                       mode_t mode = 0600) const {
    nlohmann::json document = {{"kind", "postgresql"}, {"conninfo", conninfo}};
    if (insecure) document["insecure_transport"] = true;
    std::string path = Descriptor();
    WorkFile("repositories/prod.server", document.dump() + "\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string Descriptor() const { return home() + "/prod.server"; }

  ProcessResult Run(const char* program, const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.program = program;
    options.args = args;
    options.env = Environment();
    options.env["CAWVAPI_JOURNAL"] = journal();
    unlink(journal().c_str());
    return RunProcess(options);
  }
  std::string journal() const { return fake_.Join("journal"); }
  // What the last tool's sign-on returned, from its call journal.
  std::string SignOnCode() const {
    std::string text = ReadFile(journal()).value_or("");
    std::size_t call = text.rfind("TNGWV_Repository_ConnectAndSignOn(");
    if (call == std::string::npos) return "(no sign-on)";
    std::size_t code = text.find(") = ", call);
    std::size_t end = text.find_first_of(" \n", code + 4);
    return code == std::string::npos ? "?" : text.substr(code + 4, end - code - 4);
  }
  ProcessResult Wrenfold(const std::string& password) const {
    return Run(WRENFOLD_PATH, {"prod", "alice", password});
  }
  ProcessResult Calvorn2(const std::string& password) const {
    return Run(CALVORN2_PATH, {"prod", "Host", "alice", password, "web1", "5", "Running"});
  }

  TempDir fake_;  // the stand-in server's record and socket
  std::string pgpass_;
  std::map<std::string, std::string> extra_env_;
};

std::string Tcp(const FakeServer& server, const std::string& settings) {
  std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " dbname=cawv";
  return settings.empty() ? conninfo : conninfo + " " + settings;
}

bool HasPassword(const std::string& record) {
  return record.find("password ") != std::string::npos;
}

// Every way a connection string can leave the server unproven, and the
// ones that cannot: no tool and no admin command sends a password.
TEST_F(TransportTest, NoPasswordReachesAServerThatHasNotProvenWhoItIs) {
  struct Case {
    std::string settings;
    std::string refused;  // what create names; empty: it connects and fails
  } cases[] = {
      {"", ""},
      {"sslmode=verify-full", ""},
      {"sslmode=verify-ca", "sslmode=verify-ca"},
      {"sslmode=require", "sslmode=require"},
      {"sslmode=prefer", "sslmode=prefer"},
      {"sslmode=allow", "sslmode=allow"},
      {"sslmode=disable", "sslmode=disable"},
      {"channel_binding=disable", "channel_binding=disable"},
      {"sslmode=verify-full channel_binding=prefer", "channel_binding=prefer"},
  };
  for (const char* auth : {"cleartext", "md5"}) {
    FakeServer server(fake_, auth, auth);
    ASSERT_TRUE(server.running());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(auth) + " " + c.settings);
      std::string conninfo = Tcp(server, c.settings);
      std::string uri = "postgresql://127.0.0.1:" + std::to_string(server.port()) + "/cawv";
      std::string query = c.settings;
      std::replace(query.begin(), query.end(), ' ', '&');
      if (!query.empty()) uri += "?" + query;
      // The stand-in as the second of two hosts, the first refusing.
      std::string hosts = "host=127.0.0.1,127.0.0.1 port=1," + std::to_string(server.port()) +
                          " dbname=cawv target_session_attrs=read-write " + c.settings;
      for (const std::string& given : {conninfo, uri, hosts}) {
        SCOPED_TRACE(given);
        ProcessResult created = Admin({"create", "other", "--server", given, "--password-stdin"},
                                      std::string("adminpw\n"));
        EXPECT_EQ(created.exit_code, 1);
        if (c.refused.empty()) {
          EXPECT_NE(created.err.find("cannot sign on to the server"), std::string::npos)
              << created.err;
        } else {
          EXPECT_NE(created.err.find(c.refused), std::string::npos) << created.err;
          EXPECT_NE(created.err.find("--insecure-transport"), std::string::npos) << created.err;
        }
        EXPECT_FALSE(ReadFile(home() + "/other.server"));
      }
      WriteDescriptor(conninfo);
      EXPECT_EQ(Wrenfold("toolpw").exit_code, 1);
      // Refused: no repository; tried: a server not reached.
      EXPECT_EQ(SignOnCode(), c.refused.empty() ? "14" : "6");
      EXPECT_EQ(Calvorn2("toolpw").exit_code, 3);
      ProcessResult added =
          Admin({"user", "add", "prod", "bob", "--password-stdin"}, std::string("newpw\n"));
      EXPECT_EQ(added.exit_code, 1);
      std::string record = server.Record();
      EXPECT_FALSE(HasPassword(record)) << record;
      // Refused before connecting, or given up at the TLS request.
      EXPECT_EQ(record.find("startup"), std::string::npos) << record;
    }
  }
}

// The same server is sent the password once the descriptor allows
// insecure transport: the stand-in does record what arrives.
TEST_F(TransportTest, InsecureTransportIsWhatTheDescriptorAllows) {
  FakeServer server(fake_, "fake", "cleartext");
  ASSERT_TRUE(server.running());
  std::string conninfo = Tcp(server, "sslmode=disable channel_binding=disable");
  ProcessResult created =
      Admin({"create", "other", "--server", conninfo, "--password-stdin", "--insecure-transport"},
            std::string("adminpw\n"));
  EXPECT_EQ(created.exit_code, 1);
  EXPECT_NE(created.err.find("cannot sign on to the server"), std::string::npos) << created.err;
  EXPECT_NE(server.Record().find("password adminpw\n"), std::string::npos) << server.Record();

  WriteDescriptor(conninfo, true);
  EXPECT_EQ(Wrenfold("toolpw").exit_code, 1);
  EXPECT_NE(server.Record().find("password toolpw\n"), std::string::npos) << server.Record();
}

// A socket is as trusted as its folder.
TEST_F(TransportTest, ASocketCountsOnlyInAFolderOthersCannotWrite) {
  std::string folder = fake_.Join("socket");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FakeServer server(fake_, "fake", "cleartext", folder + "/.s.PGSQL.5432");
  ASSERT_TRUE(server.running());
  std::string conninfo = "host=" + folder + " port=5432 dbname=cawv";
  WriteDescriptor(conninfo);
  EXPECT_EQ(Wrenfold("toolpw").exit_code, 1);
  EXPECT_NE(server.Record().find("password toolpw\n"), std::string::npos) << server.Record();

  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::string before = server.Record();
  EXPECT_EQ(Wrenfold("toolpw2").exit_code, 1);
  EXPECT_EQ(Calvorn2("toolpw2").exit_code, 3);
  ProcessResult created = Admin({"create", "other", "--server", conninfo, "--password-stdin"},
                                std::string("adminpw\n"));
  EXPECT_EQ(created.exit_code, 1);
  EXPECT_NE(created.err.find("refusing " + folder + " (mode 0777, "), std::string::npos)
      << created.err;
  EXPECT_NE(created.err.find("others may write to it"), std::string::npos) << created.err;
  EXPECT_EQ(server.Record(), before);
}

// Only its owner may write the descriptor, which says where the passwords
// go; its group may read it.
TEST_F(TransportTest, ADescriptorOthersMayWriteIsRefused) {
  std::string folder = fake_.Join("socket");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FakeServer server(fake_, "fake", "cleartext", folder + "/.s.PGSQL.5432");
  ASSERT_TRUE(server.running());
  struct Case {
    mode_t mode;
    bool root_owns_not;  // given to another account (only as root)
    std::string refused;
  } cases[] = {
      {0600, false, ""},
      {0640, false, ""},
      {0644, false, ""},
      {0620, false, "its group may write to it"},
      {0660, false, "its group may write to it"},
      {0602, false, "others may write to it"},
      {0600, true, "it belongs to neither the owner of " + home()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.root_owns_not ? " other owner" : ""));
    if (c.root_owns_not && geteuid() != 0) continue;
    WriteDescriptor("host=" + folder + " port=5432 dbname=cawv", false, c.mode);
    if (c.root_owns_not) {
      ASSERT_EQ(chown(Descriptor().c_str(), 65534, 65534), 0);
    }
    std::string before = server.Record();
    EXPECT_EQ(Wrenfold("toolpw").exit_code, 1);
    ProcessResult listed = Admin({"class", "list", "prod"});
    EXPECT_EQ(listed.exit_code, 1);
    if (c.refused.empty()) {
      EXPECT_NE(server.Record(), before);
      EXPECT_NE(listed.err.find("cannot sign on to the server"), std::string::npos) << listed.err;
    } else {
      EXPECT_EQ(server.Record(), before);
      EXPECT_EQ(
          listed.err.rfind("cawvadmin: repository \"prod\": refusing " + Descriptor() + " (mode 0" +
                               std::to_string(c.mode / 64) + std::to_string(c.mode / 8 % 8) +
                               std::to_string(c.mode % 8) + ", owner ",
                           0),
          0u)
          << listed.err;
      EXPECT_NE(listed.err.find(c.refused), std::string::npos) << listed.err;
    }
  }
}

// In a folder shared with a group, only the folder's owner or root may
// create a server repository, since nobody else's descriptor would be used:
// refused before the server is reached.
TEST_F(TransportTest, OnlyTheFoldersOwnerCreatesADescriptorThere) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run cawvadmin as another user";
  }
  FakeServer server(fake_, "fake", "cleartext");
  ASSERT_TRUE(server.running());
  // The work folder is private; nobody may pass it, and write the home
  // only through the group.
  ASSERT_EQ(chmod((home() + "/..").c_str(), 0711), 0);
  ASSERT_EQ(chown(home().c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(home().c_str(), 02770), 0);
  ProcessOptions options;
  options.program = "/usr/bin/setpriv";
  options.args = {"--reuid",        "65534",         "--regid",         "65534",
                  "--clear-groups", CAWVADMIN_PATH,  "create",          "prod",
                  "--server",       Tcp(server, ""), "--password-stdin"};
  options.env = Environment();
  options.stdin_data = "adminpw\n";
  ProcessResult created = RunProcess(options);
  EXPECT_EQ(created.exit_code, 1);
  EXPECT_EQ(created.err, "cawvadmin: repository \"prod\": a descriptor in " + home() +
                             " (mode 2770, owner root) must belong to the folder's owner or root; "
                             "create it as one of them\n");
  EXPECT_EQ(server.Record(), "");
}

// A tool signs on with exactly what it was given: an empty password is a
// wrong one, never PGPASSWORD's or a password file's, and a service cannot
// steer it.
TEST_F(TransportTest, AToolSignsOnWithExactlyThePasswordItWasGiven) {
  std::string folder = fake_.Join("socket");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FakeServer server(fake_, "fake", "cleartext", folder + "/.s.PGSQL.5432");
  ASSERT_TRUE(server.running());
  WriteDescriptor("host=" + folder + " port=5432 dbname=cawv");
  std::string service_file = WorkFile("services", "[prod]\nhost=" + folder + "\nport=5432\n");
  struct Case {
    std::string password;
    std::map<std::string, std::string> env;
    std::string arrives;  // the record's new lines
    std::string code;     // of the sign-on
  } cases[] = {
      {"", {}, "", "7"},
      {"typed", {}, "connection\nstartup user=alice\npassword typed\n", "7"},
      {"typed", {{"PGSERVICE", "prod"}, {"PGSERVICEFILE", service_file}}, "", "14"},
      {"typed", {{"PGSERVICEFILE", service_file}}, "", "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("password \"" + c.password + "\" with " + std::to_string(c.env.size()) +
                 " more variables");
    extra_env_ = c.env;
    std::string before = server.Record();
    EXPECT_EQ(Wrenfold(c.password).exit_code, 1);
    EXPECT_EQ(server.Record(), before + c.arrives);
    EXPECT_EQ(SignOnCode(), c.code);
    before = server.Record();
    EXPECT_EQ(Calvorn2(c.password).exit_code, 3);
    EXPECT_EQ(server.Record(), before + c.arrives);
  }
}

}  // namespace
}  // namespace cawv::test
