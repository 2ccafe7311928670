// Stand-ins for a network and a server that misbehave, for tests of what
// the client does then: a proxy that stops forwarding, and a server that
// turns every sign-on away. Both are small /usr/bin/python3 scripts beside
// this file, on 127.0.0.1 or a Unix socket in a private folder, stopped
// when the object goes.
#ifndef CAWV_TESTS_SUPPORT_FAKE_SERVERS_H_
#define CAWV_TESTS_SUPPORT_FAKE_SERVERS_H_

#include <memory>
#include <string>

#include "support/pg_test_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {

// Forwards connections to 127.0.0.1:`target_port` until Stall(); from then
// on forwards nothing either way and keeps every socket open.
class StallProxy {
 public:
  explicit StallProxy(int target_port);
  StallProxy(const StallProxy&) = delete;
  StallProxy& operator=(const StallProxy&) = delete;
  ~StallProxy();

  // 0 when the proxy did not start.
  int port() const { return port_; }
  // `conninfo` (host=127.0.0.1 ...) through the proxy.
  std::string Through(const std::string& conninfo) const;
  void Stall() const;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// Answers every start-up on its socket with a FATAL error of `sqlstate`
// and `message`; with an empty `sqlstate`, closes the connection instead.
class RefusingServer {
 public:
  RefusingServer(const std::string& sqlstate, const std::string& message);
  RefusingServer(const RefusingServer&) = delete;
  RefusingServer& operator=(const RefusingServer&) = delete;
  ~RefusingServer();

  bool ready() const { return ready_; }
  // A conninfo of its socket, and the socket's folder.
  std::string ConnInfo() const;
  std::string folder() const { return dir_.path(); }
  // How many connections it has taken.
  int attempts() const;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

// `options` run under a watchdog that kills the program after `seconds`,
// so that a hang fails the test (killed: term_signal or exit code 137)
// rather than stopping the run.
ProcessOptions UnderWatchdog(ProcessOptions options, int seconds);

// Waits until a session of `database` waits for a lock another holds;
// false when none did within 20 s.
bool AwaitLockWait(const PgTestServer& server, const std::string& database);

// Writes the descriptor of the server repository `name` into `home`
// (mode 0600), with the timeouts given.
void WriteDescriptorFile(const std::string& home, const std::string& name,
                         const std::string& conninfo, int connect_timeout_s,
                         int statement_timeout_ms);

}  // namespace cawv::test

#endif  // CAWV_TESTS_SUPPORT_FAKE_SERVERS_H_
