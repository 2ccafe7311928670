// The throwaway PostgreSQL cluster of a test run, started by
// tests/support/pg_cluster.sh as a CTest fixture (tests/pg/CMakeLists.txt),
// and the few things the tests do with it as its superuser.
#ifndef CAWV_TESTS_SUPPORT_PG_TEST_SERVER_H_
#define CAWV_TESTS_SUPPORT_PG_TEST_SERVER_H_

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>

namespace cawv::test {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
// A libpq connection, closed when it goes; check PQstatus() before use.
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;

// Connects with a conninfo string plus the user and password given apart, as
// the repository does: the password is never part of a text that is logged.
PgConn PgConnect(const std::string& conninfo, const std::string& user, const std::string& password);

class PgTestServer {
 public:
  static constexpr const char* kDatabase = "cawv_test";  // made by pg_cluster.sh

  // The cluster described by CAWV_PG_CLUSTER_DIR/cluster.env; nullopt when
  // this run started none (PostgreSQL is not installed).
  static std::optional<PgTestServer> Find();
  // For a test's SetUp or body: sets *server to the cluster, or skips the
  // test when there is none, and fails it instead under CI=true.
  static void FindForTest(std::optional<PgTestServer>* server);

  const std::string& tcp_host() const { return tcp_host_; }  // 127.0.0.1
  int port() const { return port_; }
  const std::string& socket_dir() const { return socket_dir_; }
  const std::string& admin_user() const { return admin_user_; }
  const std::string& admin_password() const { return admin_password_; }
  const std::string& ca_path() const { return ca_path_; }              // signed the server's
  const std::string& wrong_ca_path() const { return wrong_ca_path_; }  // signed nothing here
  const std::string& bin_dir() const { return bin_dir_; }

  // A libpq conninfo without user and password, as a repository descriptor
  // holds it. tls: TCP to 127.0.0.1 with sslmode=verify-full, checked
  // against ca_file (empty: ca_path()); otherwise the Unix socket.
  std::string ConnInfo(bool tls, const std::string& dbname = kDatabase,
                       const std::string& ca_file = "") const;
  // TCP to 127.0.0.1 without TLS, for tests of what insists on it.
  std::string PlainTcpConnInfo(const std::string& dbname = kDatabase) const;

  // A connection as the superuser over the socket.
  PgConn ConnectAsAdmin(const std::string& dbname = kDatabase) const;
  // Runs one SQL command as the superuser; the error text, empty on success.
  std::string AdminExec(const std::string& sql, const std::string& dbname = kDatabase) const;

  // A database of the test's own, owned by the superuser; each returns the
  // error text, empty on success. Dropping one that is not there succeeds,
  // and connections still open to it are ended.
  std::string CreateDatabase(const std::string& name) const;
  std::string DropDatabase(const std::string& name) const;

 private:
  PgTestServer() = default;

  std::string tcp_host_;
  int port_ = 0;
  std::string socket_dir_;
  std::string admin_user_;
  std::string admin_password_;
  std::string ca_path_;
  std::string wrong_ca_path_;
  std::string bin_dir_;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_SUPPORT_PG_TEST_SERVER_H_
