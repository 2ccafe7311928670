// Passwords in memory, in-process: read straight into the guarded buffer,
// wiped before it is freed, and never in a process that can dump core.
//
// Holding a Secret makes the process non-dumpable for good, so each test
// runs its body in a child and checks the child's report.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "admin_error.h"
#include "password_input.h"
#include "secret.h"

namespace cawv::test {
namespace {

using admin::AdminError;
using admin::ReadNewPassword;
using admin::Secret;

// Runs body in a forked child and returns what it returned.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report = body();
    std::size_t done = 0;
    while (done < report.size()) {
      ssize_t put = write(fds[1], report.data() + done, report.size() - done);
      if (put <= 0) _exit(2);
      done += static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char chunk[256];
  ssize_t got;
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0) report.append(chunk, got);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return report;
}

// What the release hook saw, in the child.
struct Release {
  const unsigned char* buffer = nullptr;
  std::size_t size = 0;
  bool zero = false;
};
std::vector<Release>* g_releases = nullptr;

void RecordRelease(const unsigned char* buffer, std::size_t size) {
  g_releases->push_back({buffer, size, sodium_is_zero(buffer, size) == 1});
}

TEST(SecretTest, ReadsIntoTheBufferAndWipesItOnEveryPath) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"accepted", "Wipe-Me-1\n", nullptr},
      {"longest", std::string(127, 'q') + "\r\n", nullptr},
      {"too long", std::string(200, 'q') + "\n", "password must not be longer than 127 characters"},
      {"zero byte", std::string("Wi\0pe\n", 6), "password must not contain a zero byte"},
      {"empty", "\n", "password must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = InChild([&c]() {
      std::vector<Release> releases;
      g_releases = &releases;
      Secret::SetReleaseHookForTesting(RecordRelease);
      const char* read_into = nullptr;
      std::string outcome = "accepted";
      try {
        Secret password;
        std::istringstream in(c.input);
        try {
          ReadNewPassword("alice", true, in, &password);
        } catch (...) {
          read_into = password.view().data();
          throw;
        }
        read_into = password.view().data();
      } catch (const AdminError& e) {
        outcome = e.what();
      }
      Secret::SetReleaseHookForTesting(nullptr);
      std::ostringstream out;
      out << outcome << "|releases=" << releases.size();
      for (const Release& r : releases) {
        bool inside = reinterpret_cast<const unsigned char*>(read_into) >= r.buffer &&
                      reinterpret_cast<const unsigned char*>(read_into) < r.buffer + r.size;
        out << "|zero=" << r.zero << ",inside=" << inside << ",size=" << r.size;
      }
      return out.str();
    });
    std::string outcome = c.error ? c.error : "accepted";
    EXPECT_EQ(report, outcome + "|releases=1|zero=1,inside=1,size=128");
  }
}

// Input that notes how the process stands each time a byte of the password
// is taken. It keeps no get area, so that every byte goes through uflow.
class WatchingBuffer : public std::streambuf {
 public:
  explicit WatchingBuffer(std::string text) : text_(std::move(text)) {}
  std::string seen;

 protected:
  int_type underflow() override {
    return next_ < text_.size() ? traits_type::to_int_type(text_[next_]) : traits_type::eof();
  }
  int_type uflow() override {
    rlimit core = {};
    getrlimit(RLIMIT_CORE, &core);
    seen += "dumpable=" + std::to_string(prctl(PR_GET_DUMPABLE)) +
            ",core=" + std::to_string(core.rlim_cur) + ";";
    int_type c = underflow();
    if (c != traits_type::eof()) ++next_;
    return c;
  }

 private:
  std::string text_;
  std::size_t next_ = 0;
};

TEST(SecretTest, ProcessCannotDumpCoreWhileAndAfterItHoldsAPassword) {
  std::string report = InChild([]() {
    std::string before = "dumpable=" + std::to_string(prctl(PR_GET_DUMPABLE)) + ";";
    WatchingBuffer buffer("ab\n");
    std::istream in(&buffer);
    {
      Secret password;
      ReadNewPassword("alice", true, in, &password);
    }
    std::string after = "dumpable=" + std::to_string(prctl(PR_GET_DUMPABLE)) + ";";
    return before + "|" + buffer.seen + "|" + after;
  });
  EXPECT_EQ(report,
            "dumpable=1;|dumpable=0,core=0;dumpable=0,core=0;dumpable=0,core=0;|dumpable=0;");
}

// std::cin's stdio buffer would keep a copy, and take what follows the line.
TEST(SecretTest, ReadsStandardInputWithoutABuffer) {
  std::string report = InChild([]() {
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe");
    const std::string kInput = "Fd-Secret-9\nnot the password\n";
    if (write(fds[1], kInput.data(), kInput.size()) != static_cast<ssize_t>(kInput.size())) {
      return std::string("write");
    }
    close(fds[1]);
    if (dup2(fds[0], STDIN_FILENO) < 0) return std::string("dup2");
    std::string password_read;
    {
      Secret password;
      ReadNewPassword("alice", true, std::cin, &password);
      password_read = std::string(password.view());
    }
    std::string rest;
    char chunk[64];
    ssize_t got;
    while ((got = read(STDIN_FILENO, chunk, sizeof chunk)) > 0) rest.append(chunk, got);
    return password_read + "|" + rest;
  });
  EXPECT_EQ(report, "Fd-Secret-9|not the password\n");
}

}  // namespace
}  // namespace cawv::test
