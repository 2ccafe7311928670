// The two kinds of repository a process test runs against, and for the
// server kind the database and roles of one test on the test cluster, with
// the admin's way in through a password file, as an operator's ~/.pgpass.
#ifndef CAWV_TESTS_SUPPORT_SERVER_REPOSITORY_SCRATCH_H_
#define CAWV_TESTS_SUPPORT_SERVER_REPOSITORY_SCRATCH_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/pg_test_server.h"

namespace cawv::test {

enum class RepositoryKind { kLocal, kServer };

inline std::string RepositoryKindName(const testing::TestParamInfo<RepositoryKind>& info) {
  return info.param == RepositoryKind::kLocal ? "Local" : "Server";
}

// Roles belong to the whole cluster and tests run side by side: every name
// made here ends in the process id and a counter, and all go in the end.
class ServerRepositoryScratch {
 public:
  ServerRepositoryScratch() = default;
  ServerRepositoryScratch(const ServerRepositoryScratch&) = delete;
  ServerRepositoryScratch& operator=(const ServerRepositoryScratch&) = delete;
  ~ServerRepositoryScratch() { Drop(); }

  // Makes the database `prefix`_PID_N and writes a 0600 password file of
  // the admin in `work_dir`; "" or why not.
  std::string Create(const PgTestServer& server, const std::string& prefix,
                     const std::string& work_dir) {
    static std::atomic<int> counter{0};
    server_ = &server;
    suffix_ = std::to_string(getpid()) + "_" + std::to_string(counter++);
    database_ = prefix + "_" + suffix_;
    pgpass_ = work_dir + "/pgpass";
    std::string user = Escaped(server.admin_user());
    std::string password = Escaped(server.admin_password());
    {
      std::ofstream out(pgpass_);
      out << Escaped(server.tcp_host()) << ":*:*:" << user << ":" << password << "\n"
          << Escaped(server.socket_dir()) << ":*:*:" << user << ":" << password << "\n";
      if (!out) return "cannot write " + pgpass_;
    }
    if (chmod(pgpass_.c_str(), 0600) != 0) return "cannot chmod " + pgpass_;
    return server.CreateDatabase(database_);
  }

  // A role name of this test: `name`_PID_N, dropped at the end.
  std::string Role(const std::string& name) {
    std::string role = name + "_" + suffix_;
    roles_.push_back(role);
    return role;
  }

  // The repository's conninfo: TLS to 127.0.0.1, checked against the CA.
  std::string ConnInfo() const { return server_->ConnInfo(true, database_); }
  const std::string& database() const { return database_; }

  // What the admin tool needs on top of CAWVAPI_HOME to sign on.
  std::map<std::string, std::string> AdminEnvironment() const {
    return {{"PGUSER", server_->admin_user()}, {"PGPASSFILE", pgpass_}};
  }

 private:
  // A field of a password file: ':' and '\' escaped with a backslash.
  static std::string Escaped(const std::string& field) {
    std::string out;
    for (char c : field) {
      if (c == ':' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  void Drop() {
    if (server_ == nullptr) return;
    server_->DropDatabase(database_);
    for (const std::string& role : roles_)
      server_->AdminExec("DROP ROLE IF EXISTS \"" + role + "\"");
    // The role that cawvadmin create --server makes for the tools.
    server_->AdminExec("DROP ROLE IF EXISTS \"cawv_tools_" + database_ + "\"");
    server_->AdminExec("DROP ROLE IF EXISTS \"cawv_viewers_" + database_ + "\"");
    server_ = nullptr;
  }

  const PgTestServer* server_ = nullptr;
  std::string suffix_;
  std::string database_;
  std::string pgpass_;
  std::vector<std::string> roles_;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_SUPPORT_SERVER_REPOSITORY_SCRATCH_H_
