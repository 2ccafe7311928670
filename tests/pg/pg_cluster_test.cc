// That the test cluster is what the PostgreSQL tests take it for: TLS that
// verifies, SCRAM only, and the socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/pg_test_server.h"

namespace cawv::test {
namespace {

// These tests open libpq connections over TLS (ConnInfo(true)) or the Unix socket
// (ConnInfo(false)) and check both the client's status and what the server reports about itself
// through SQL. SetUp has to fill server_ before a test body runs, since the bodies dereference it
// directly. Roles and databases made here belong to the whole cluster and outlast a connection, so
// they carry the process id in their names and are dropped by the test that made them. The helpers
// that change the cluster return an error text, empty on success.
class PgClusterTest : public testing::Test {
 protected:
  void SetUp() override { PgTestServer::FindForTest(&server_); }

  std::optional<PgTestServer> server_;
};

// The first row of what sql returns, one text per column; empty on error.
std::vector<std::string> Row(PGconn* conn, const std::string& sql) {
  // Values are copied into strings before PQclear frees the result that owns them. An SQL null
  // arrives as an empty string, which is why the queries turn null tests into text.
  std::vector<std::string> row;
  PGresult* result = PQexec(conn, sql.c_str());
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    for (int i = 0; i < PQnfields(result); ++i) row.push_back(PQgetvalue(result, 0, i));
  } else {
    // Also reached when the query succeeds without rows. The failure is not fatal, so the result
    // is still cleared and the caller gets an empty vector.
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
  }
  PQclear(result);
  return row;
}

// A name no other test run on this cluster uses at the same time.
std::string UniqueName(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

TEST_F(PgClusterTest, TlsWithTheRightCaIsVerifiedAndUsed) {
  PgConn conn =
      PgConnect(server_->ConnInfo(true), server_->admin_user(), server_->admin_password());
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  EXPECT_EQ(PQsslInUse(conn.get()), 1);
  // The pg_backend_pid() filter picks this very connection. A boolean cast to text reads "true"
  // while a setting reads "on", and host() drops the netmask from the address.
  EXPECT_EQ(Row(conn.get(),
                "SELECT s.ssl::text, current_setting('ssl'), host(inet_server_addr()), "
                "current_setting('listen_addresses') "
                "FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()"),
            (std::vector<std::string>{"true", "on", "127.0.0.1", "127.0.0.1"}));
}

TEST_F(PgClusterTest, TlsWithAnotherCaFailsVerification) {
  // The credentials are the right ones and only the CA differs; the message check then rules out
  // failures such as an unreachable server.
  PgConn conn =
      PgConnect(server_->ConnInfo(true, PgTestServer::kDatabase, server_->wrong_ca_path()),
                server_->admin_user(), server_->admin_password());
  ASSERT_NE(PQstatus(conn.get()), CONNECTION_OK);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("certificate verify failed"),
            std::string::npos)
      << PQerrorMessage(conn.get());
}

TEST_F(PgClusterTest, WrongPasswordIsRefused) {
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "socket");
    // One extra character makes the password wrong. Trying the socket as well shows that local
    // connections are not let in without a password check.
    PgConn conn =
        PgConnect(server_->ConnInfo(tls), server_->admin_user(), server_->admin_password() + "x");
    ASSERT_NE(PQstatus(conn.get()), CONNECTION_OK);
    EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password authentication failed"),
              std::string::npos)
        << PQerrorMessage(conn.get());
  }
}

TEST_F(PgClusterTest, SocketReachesTheTestDatabase) {
  PgConn conn =
      PgConnect(server_->ConnInfo(false), server_->admin_user(), server_->admin_password());
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  EXPECT_EQ(PQsslInUse(conn.get()), 0);
  // inet_server_addr() is null on a Unix socket.
  EXPECT_EQ(Row(conn.get(),
                "SELECT (inet_server_addr() IS NULL)::text, current_database(), "
                "pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()"),
            (std::vector<std::string>{"true", "cawv_test", "cawv_admin"}));
}

TEST_F(PgClusterTest, OnlyScramPasswordsAreAccepted) {
  PgConn admin = server_->ConnectAsAdmin();
  ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
  // pg_authid holds the stored secret and is readable by superusers only, so this needs the admin
  // connection.
  EXPECT_EQ(Row(admin.get(),
                "SELECT current_setting('password_encryption'), "
                "(rolpassword LIKE 'SCRAM-SHA-256$%')::text FROM pg_authid "
                "WHERE rolname = current_user"),
            (std::vector<std::string>{"scram-sha-256", "true"}));

  // A role whose password is stored as MD5 cannot sign on, whatever the
  // transport, until it gets a SCRAM secret.
  const std::string role = UniqueName("cawv_md5");
  // Clears a role left by an interrupted run that had the same process id.
  ASSERT_EQ(server_->AdminExec("DROP ROLE IF EXISTS " + role), "");
  // Both statements go in one call so that the md5 setting is in force in the session that stores
  // the password.
  ASSERT_EQ(server_->AdminExec("SET password_encryption = 'md5'; CREATE ROLE " + role +
                               " LOGIN PASSWORD 'secret'"),
            "");
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "socket");
    PgConn conn = PgConnect(server_->ConnInfo(tls), role, "secret");
    // Not an ASSERT: a mismatch on one transport must not skip the other or the DROP ROLE at the
    // end.
    EXPECT_NE(PQstatus(conn.get()), CONNECTION_OK);
  }
  // The password stays the same and only its stored form changes, so the sign-ons that now succeed
  // show that the MD5 form was what blocked them. This relies on the md5 setting above no longer
  // being in force.
  ASSERT_EQ(server_->AdminExec("ALTER ROLE " + role + " PASSWORD 'secret'"), "");
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "socket");
    PgConn conn = PgConnect(server_->ConnInfo(tls), role, "secret");
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  }
  EXPECT_EQ(server_->AdminExec("DROP ROLE " + role), "");
}

TEST_F(PgClusterTest, OwnDatabaseIsMadeAndDropped) {
  const std::string name = UniqueName("cawv_own");
  // Dropping must also report success when no such database exists, the usual case here.
  ASSERT_EQ(server_->DropDatabase(name), "");
  ASSERT_EQ(server_->CreateDatabase(name), "");
  {
    // The inner block keeps this connection open while the database is dropped and closes it
    // before the next connection attempt.
    PgConn conn = server_->ConnectAsAdmin(name);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(Row(conn.get(), "SELECT current_database()"), std::vector<std::string>{name});
    // Dropping ends the connections still open to it.
    EXPECT_EQ(server_->DropDatabase(name), "");
  }
  PgConn gone = server_->ConnectAsAdmin(name);
  EXPECT_NE(PQstatus(gone.get()), CONNECTION_OK);
  // A name already taken must give an error text, which shows that CreateDatabase does not hide
  // failures.
  EXPECT_NE(server_->CreateDatabase("postgres"), "");
}

}  // namespace
}  // namespace cawv::test
