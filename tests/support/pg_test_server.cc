/*
 * Reads a test cluster's description from cluster.env and turns it into conninfo strings,
 * connections and SQL run as the superuser. Find parses the file once and copies what it needs
 * into the server object, so the later calls never go back to it. AdminExec, CreateDatabase and
 * DropDatabase each open a connection of their own through ConnectAsAdmin, and it closes when they
 * return. Failures come back as text, so an empty string has to mean success throughout.
 */
#include "support/pg_test_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace cawv::test {

namespace {

const char kClusterEnv[] = CAWV_PG_CLUSTER_DIR "/cluster.env";

// A conninfo value in single quotes, so that spaces and quotes in paths
// cannot split it.
std::string Quote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // Inside the quotes libpq takes a backslash as the escape, so /tmp/it's becomes '/tmp/it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// PQconnectdbParams returns null only when it cannot allocate the connection, hence the fixed
// text.
std::string ConnError(const PGconn* conn) {
  if (conn == nullptr) return "out of memory";
  return PQerrorMessage(conn);
}

// Runs sql on conn; the error text, empty on success.
std::string Exec(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  std::string error;
  // PQresultStatus reports a null result as PGRES_FATAL_ERROR, so running out of memory or losing
  // the server also lands in the error branch below.
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = result != nullptr ? PQresultErrorMessage(result) : ConnError(conn);
    // Some statuses, such as that of an empty query, carry no message. The status name stands in,
    // since an empty return would read as success.
    if (error.empty()) error = PQresStatus(status);
  }
  PQclear(result);
  return error;
}

// name as a quoted SQL identifier; empty when libpq cannot quote it.
std::string Identifier(PGconn* conn, const std::string& name) {
  // The result includes the surrounding double quotes and doubles those inside: a"b becomes
  // "a""b". It must not be quoted again.
  char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
  if (quoted == nullptr) return "";
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

}  // namespace

PgConn PgConnect(const std::string& conninfo, const std::string& user,
                 const std::string& password) {
  // expand_dbname: the first dbname is the whole conninfo; the later
  // keywords add to it.
  const char* const keywords[] = {"dbname", "user", "password", nullptr};
  // libpq skips empty values here, so an empty user or password leaves what the conninfo, the
  // environment or the defaults supply.
  const char* const values[] = {conninfo.c_str(), user.c_str(), password.c_str(), nullptr};
  return PgConn(PQconnectdbParams(keywords, values, 1));
}

std::optional<PgTestServer> PgTestServer::Find() {
  std::ifstream in(kClusterEnv);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> env;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may itself contain one. Lines without '=' are ignored, a
    // repeated key keeps its last value, and quotes are not stripped.
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"PGHOST_TCP", "PGPORT", "PGSOCKET", "PG_ADMIN_USER",
                          "PG_ADMIN_PASSWORD_FILE", "PG_CA", "PG_WRONG_CA", "PG_BINDIR"}) {
    // The lookup adds a missing key as an empty string, so an absent key and an empty one are
    // refused alike.
    if (env[key].empty()) {
      std::fprintf(stderr, "%s: no %s\n", kClusterEnv, key);
      return std::nullopt;
    }
  }
  PgTestServer server;
  server.tcp_host_ = env["PGHOST_TCP"];
  // atoi gives 0 for text that is not a number, which the port check below turns into nullopt.
  server.port_ = std::atoi(env["PGPORT"].c_str());
  server.socket_dir_ = env["PGSOCKET"];
  server.admin_user_ = env["PG_ADMIN_USER"];
  server.ca_path_ = env["PG_CA"];
  server.wrong_ca_path_ = env["PG_WRONG_CA"];
  server.bin_dir_ = env["PG_BINDIR"];
  std::ifstream password_file(env["PG_ADMIN_PASSWORD_FILE"]);
  // The password is the first line only, without its newline.
  if (!std::getline(password_file, server.admin_password_) || server.admin_password_.empty() ||
      server.port_ <= 0) {
    std::fprintf(stderr, "%s: no port or no admin password in %s\n", kClusterEnv,
                 env["PG_ADMIN_PASSWORD_FILE"].c_str());
    return std::nullopt;
  }
  return server;
}

// FAIL and GTEST_SKIP return from this function only. After SetUp, gtest does not run the test
// body; a body that calls this directly must itself return when *server is empty.
void PgTestServer::FindForTest(std::optional<PgTestServer>* server) {
  *server = Find();
  if (server->has_value()) return;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    FAIL() << "no PostgreSQL test cluster (" << kClusterEnv
           << "), which CI=true requires: see PgCluster.Start";
  }
  GTEST_SKIP() << "no PostgreSQL test cluster (" << kClusterEnv << ")";
}

std::string PgTestServer::ConnInfo(bool tls, const std::string& dbname,
                                   const std::string& ca_file) const {
  std::ostringstream out;
  if (tls) {
    out << "host=" << Quote(tcp_host_) << " port=" << port_ << " dbname=" << Quote(dbname)
        << " sslmode=verify-full sslrootcert=" << Quote(ca_file.empty() ? ca_path_ : ca_file);
  } else {
    // libpq takes a host that starts with a slash as a socket directory; the port still matters,
    // because it is part of the socket's file name.
    out << "host=" << Quote(socket_dir_) << " port=" << port_ << " dbname=" << Quote(dbname);
  }
  return out.str();
}

std::string PgTestServer::PlainTcpConnInfo(const std::string& dbname) const {
  std::ostringstream out;
  // sslmode is spelled out because libpq's default tries TLS first.
  out << "host=" << Quote(tcp_host_) << " port=" << port_ << " dbname=" << Quote(dbname)
      << " sslmode=disable";
  return out.str();
}

PgConn PgTestServer::ConnectAsAdmin(const std::string& dbname) const {
  PgConn conn = PgConnect(ConnInfo(false, dbname), admin_user_, admin_password_);
  // The superuser's notices (such as DROP ... IF EXISTS of nothing) are noise.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

std::string PgTestServer::AdminExec(const std::string& sql, const std::string& dbname) const {
  PgConn conn = ConnectAsAdmin(dbname);
  // PQstatus reports a null connection as CONNECTION_BAD, so this check covers that case too.
  if (PQstatus(conn.get()) != CONNECTION_OK) return ConnError(conn.get());
  return Exec(conn.get(), sql);
}

std::string PgTestServer::CreateDatabase(const std::string& name) const {
  PgConn conn = ConnectAsAdmin("postgres");
  if (PQstatus(conn.get()) != CONNECTION_OK) return ConnError(conn.get());
  std::string db = Identifier(conn.get(), name);
  std::string owner = Identifier(conn.get(), admin_user_);
  if (db.empty() || owner.empty()) return ConnError(conn.get());
  return Exec(conn.get(), "CREATE DATABASE " + db + " OWNER " + owner);
}

std::string PgTestServer::DropDatabase(const std::string& name) const {
  // Connects to "postgres" because the server refuses to drop the database that the session itself
  // is using.
  PgConn conn = ConnectAsAdmin("postgres");
  if (PQstatus(conn.get()) != CONNECTION_OK) return ConnError(conn.get());
  std::string db = Identifier(conn.get(), name);
  if (db.empty()) return ConnError(conn.get());
  return Exec(conn.get(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

}  // namespace cawv::test
