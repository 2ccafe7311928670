#include "support/fake_servers.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cawv::test {
namespace {

// Waits for the script to make `file` in `dir`: true once it did.
bool WaitForFile(const TempDir& dir, const std::string& file) {
  // The steady clock keeps the 20 s limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir.Join(file))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The unnamed stream opens and closes at once, leaving an empty file.
void Touch(const std::string& path) { std::ofstream{path}; }

std::unique_ptr<BackgroundProcess> StartScript(const char* script,
                                               const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = "/usr/bin/python3";
  options.args = {script};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return std::make_unique<BackgroundProcess>(options);
}

}  // namespace

StallProxy::StallProxy(int target_port) {
  process_ = StartScript(CAWV_STALL_PROXY, {std::to_string(target_port), dir_.path()});
  // Without the file, port_ keeps its 0.
  if (WaitForFile(dir_, "port")) port_ = std::stoi(ReadFile(dir_.Join("port")).value_or("0"));
}

StallProxy::~StallProxy() {
  // The file must come before Wait, as it is what tells the script to end.
  Touch(dir_.Join("stop"));
  process_->Wait();
}

std::string StallProxy::Through(const std::string& conninfo) const {
  // A later keyword wins over an earlier one.
  return conninfo + " port=" + std::to_string(port_);
}

void StallProxy::Stall() const { Touch(dir_.Join("stall")); }

RefusingServer::RefusingServer(const std::string& sqlstate, const std::string& message) {
  process_ = StartScript(CAWV_REFUSING_SERVER, {dir_.path(), sqlstate, message});
  ready_ = WaitForFile(dir_, "ready");
}

RefusingServer::~RefusingServer() {
  Touch(dir_.Join("stop"));
  process_->Wait();
}

std::string RefusingServer::ConnInfo() const {
  // A host that begins with a slash is a socket folder to libpq, and the port only forms the
  // socket's name, .s.PGSQL.5432. No TCP port is used.
  return "host=" + dir_.path() + " port=5432 dbname=cawv";
}

int RefusingServer::attempts() const {
  std::string lines = ReadFile(dir_.Join("attempts")).value_or("");
  int count = 0;
  // One line stands for one connection; an unreadable file counts as 0.
  for (char c : lines) count += c == '\n' ? 1 : 0;
  return count;
}

ProcessOptions UnderWatchdog(ProcessOptions options, int seconds) {
  // The program's path moves into the arguments before it is overwritten below: "prog a" with 5
  // seconds becomes "timeout -s KILL 5 prog a".
  options.args.insert(options.args.begin(),
                      {"-s", "KILL", std::to_string(seconds), options.program});
  options.program = "/usr/bin/timeout";
  options.argv0.clear();
  return options;
}

bool AwaitLockWait(const PgTestServer& server, const std::string& database) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    PgConn admin = server.ConnectAsAdmin(database);
    PGresult* waiting = PQexec(admin.get(),
                               "SELECT count(*) FROM pg_stat_activity"
                               " WHERE datname = current_database() AND wait_event_type = 'Lock'");
    // A failed query counts as nothing found and is tried again. The value is compared before
    // PQclear frees it.
    bool found = PQresultStatus(waiting) == PGRES_TUPLES_OK && PQntuples(waiting) == 1 &&
                 std::string(PQgetvalue(waiting, 0, 0)) != "0";
    PQclear(waiting);
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void WriteDescriptorFile(const std::string& home, const std::string& name,
                         const std::string& conninfo, int connect_timeout_s,
                         int statement_timeout_ms) {
  std::string quoted;
  for (char c : conninfo) {
    // Keeps the JSON string whole: a"b is written as a\"b.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string path = home + "/" + name + ".server";
  // The unnamed stream closes at the end of this statement, so the content is written before
  // chmod.
  std::ofstream(path) << "{\"kind\": \"postgresql\", \"conninfo\": \"" << quoted
                      << "\", \"connect_timeout_s\": " << connect_timeout_s
                      << ", \"statement_timeout_ms\": " << statement_timeout_ms << "}\n";
  chmod(path.c_str(), 0600);
}

}  // namespace cawv::test
