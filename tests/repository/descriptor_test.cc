// Which connection strings of a descriptor can hand a password to a server
// that has not proven who it is, host by host, and what a connection is
// given on top of the descriptor's string.
#include "descriptor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace cawv::test {
namespace {

// Sets environment variables for the life of a case.
class ScopedEnvironment {
 public:
  // The final 1 lets setenv replace a value that is already there.
  explicit ScopedEnvironment(const std::map<std::string, std::string>& env) : env_(env) {
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
  }
  // The names are unset, so one row's variables do not reach the next. A value that existed before
  // the constructor ran is not put back.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : env_) unsetenv(name.c_str());
  }

 private:
  // A copy of its own, so the destructor knows the names whatever becomes of the map passed in.
  std::map<std::string, std::string> env_;
};

// CheckTransport answers with an empty string when the descriptor may be used and with a reason
// when it may not. The rows cover both spellings of a connection string, keyword=value and URI.
TEST(DescriptorTest, TransportIsCheckedHostByHost) {
  TempDir dir;
  std::string trusted = dir.Join("trusted");
  std::string open = dir.Join("open");
  ASSERT_EQ(mkdir(trusted.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // mkdir filters its mode through the umask, so asking it for 0777 could yield 0755. chmod is not
  // filtered, and the rows for this folder need others to have write permission.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  struct Case {
    std::string conninfo;
    std::map<std::string, std::string> env;
    std::string refused;  // a part of the reason; empty: it passes
  } cases[] = {
      {"host=db1 dbname=x", {}, ""},
      {"host=db1 sslmode=verify-full channel_binding=require", {}, ""},
      {"host=db1 sslmode=require", {}, "sslmode=require lets a server"},
      {"host=db1 sslmode=verify-ca", {}, "sslmode=verify-ca"},
      {"host=db1 channel_binding=prefer", {}, "channel_binding=prefer lets the server"},
      {"host=db1 channel_binding=disable", {}, "channel_binding=disable"},
      {"postgresql://db1/x", {}, ""},
      {"postgresql://db1/x?sslmode=prefer", {}, "sslmode=prefer"},
      {"postgresql://db1,db2/x?channel_binding=disable", {}, "channel_binding=disable"},
      // A socket has no TLS; its folder vouches for it.
      {"host=" + trusted, {}, ""},
      {"host=" + trusted + " sslmode=disable channel_binding=disable", {}, ""},
      {"host=" + open, {}, "refusing " + open + " (mode 0777, owner "},
      {"postgresql:///x?host=" + open, {}, "others may write to it"},
      {"host=" + dir.Join("none"), {}, "refusing the server's socket folder " + dir.Join("none")},
      {"host=@cawv", {}, "host=@cawv is an abstract socket"},
      // Each host of a list, and an address that makes a socket's entry TCP.
      {"host=" + trusted + ",db1 sslmode=prefer", {}, "sslmode=prefer"},
      {"host=" + trusted + "," + open, {}, "others may write to it"},
      {"host=db1,db2", {}, ""},
      {"postgresql://db1:5432,db2:5433/x?target_session_attrs=read-write", {}, ""},
      {"host=db1,db2 port=5432,5433 target_session_attrs=read-write sslmode=verify-ca",
       {},
       "sslmode=verify-ca"},
      {"hostaddr=127.0.0.1 sslmode=allow", {}, "sslmode=allow"},
      {"host=" + trusted + " hostaddr=127.0.0.1 sslmode=disable", {}, "sslmode=disable"},
      // What the string leaves out, the environment fills.
      {"dbname=x", {{"PGHOST", open}}, "others may write to it"},
      {"dbname=x sslmode=disable", {{"PGHOST", "db1"}}, "sslmode=disable"},
      {"host=" + trusted + " sslmode=require", {{"PGHOSTADDR", "127.0.0.1"}}, "sslmode=require"},
      // The connection sets these itself (ParamsFor).
      {"host=db1", {{"PGSSLMODE", "disable"}, {"PGCHANNELBINDING", "disable"}}, ""},
  };
  for (const Case& c : cases) {
    // The first variable's name is read only when the map has an entry; begin() of an empty map
    // must not be dereferenced.
    SCOPED_TRACE(c.conninfo + (c.env.empty() ? "" : " with " + c.env.begin()->first));
    // This must stand before CheckTransport runs, since the environment fills in what the string
    // leaves out. It lasts to the end of the iteration and so covers the second check too.
    ScopedEnvironment env(c.env);
    ServerDescriptor descriptor;
    descriptor.conninfo = c.conninfo;
    std::string refused = CheckTransport("prod", descriptor);
    // The empty case needs an exact comparison: searching for an empty string succeeds in any
    // text, so a refusal would go unnoticed.
    if (c.refused.empty()) {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    }
    // With the flag set, the same string in the same environment passes, including the rows
    // refused just above.
    descriptor.insecure_transport = true;
    EXPECT_EQ(CheckTransport("prod", descriptor), "");
  }
}

TEST(DescriptorTest, CredentialsFromElsewhereAreRefused) {
  // Each keyword is appended to an otherwise plain string, for example "host=db1 user=x". The
  // error must name the keyword, not just report a failure.
  for (const char* keyword : {"user", "password", "passfile", "service"}) {
    SCOPED_TRACE(keyword);
    std::string text =
        R"({"kind": "postgresql", "conninfo": "host=db1 )" + std::string(keyword) + R"(=x"})";
    std::string error;
    EXPECT_FALSE(ParseDescriptor(text, &error));
    EXPECT_NE(error.find(std::string("must not name a ") + keyword), std::string::npos) << error;
  }
  std::string error;
  // The flag takes a JSON boolean only; the number 1 is refused rather than read as true.
  EXPECT_FALSE(ParseDescriptor(
      R"({"kind": "postgresql", "conninfo": "host=db1", "insecure_transport": 1})", &error));
  EXPECT_EQ(error, "insecure_transport must be true or false");
  std::optional<ServerDescriptor> parsed = ParseDescriptor(
      R"({"kind": "postgresql", "conninfo": "host=db1", "insecure_transport": true})", &error);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->insecure_transport);
  // The flag must survive being written out by DescriptorText and parsed again.
  EXPECT_TRUE(ParseDescriptor(DescriptorText(*parsed), &error)->insecure_transport);
}

// The keyword=value pairs of a connection, in order.
std::vector<std::string> Pairs(const ConnectionParams& params) {
  std::vector<std::string> pairs;
  // The two vectors run in parallel: the value at an index belongs to the keyword at that index.
  for (std::size_t i = 0; i < params.keywords.size(); ++i) {
    // These three are left out of the comparison, so the expected lists below say nothing about
    // them.
    if (params.keywords[i] == "options" || params.keywords[i] == "connect_timeout" ||
        params.keywords[i] == "application_name") {
      continue;
    }
    pairs.push_back(params.keywords[i] + "=" + params.values[i]);
  }
  return pairs;
}

// The order of the pairs is part of the expectation. The descriptor's whole string travels as
// dbname; when libpq expands it, its settings override those listed before it, and keywords listed
// after it override the string. So the sslmode default goes in front, and the user and password
// come behind.
TEST(DescriptorTest, AToolsConnectionTakesNothingFromElsewhere) {
  TempDir dir;
  struct Case {
    std::string conninfo;
    // Setting this drops channel_binding=require from the pairs, while sslmode=verify-full stays
    // as a default that the string's sslmode=disable can override. The socket row has no
    // channel_binding either, although its flag is false.
    bool insecure;
    // True passes a user and a password, false passes neither. Only with them do user, passfile
    // and password appear. The passfile lies beneath /dev/null, which is not a folder, so no such
    // file can exist and libpq finds no stored password there.
    bool tool;
    std::vector<std::string> pairs;
  } cases[] = {
      {"host=db1",
       false,
       true,
       {"sslmode=verify-full", "channel_binding=require", "dbname=host=db1", "user=alice",
        "passfile=/dev/null/no-password-file", "password=pw"}},
      {"host=db1",
       false,
       false,
       {"sslmode=verify-full", "channel_binding=require", "dbname=host=db1"}},
      {"host=db1 sslmode=disable",
       true,
       false,
       {"sslmode=verify-full", "dbname=host=db1 sslmode=disable"}},
      {"host=" + dir.path(),
       false,
       true,
       {"sslmode=verify-full", "dbname=host=" + dir.path(), "user=alice",
        "passfile=/dev/null/no-password-file", "password=pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    ServerDescriptor descriptor;
    descriptor.conninfo = c.conninfo;
    descriptor.insecure_transport = c.insecure;
    ConnectionParams params = c.tool
                                  ? ParamsFor(descriptor, std::string("alice"), std::string("pw"))
                                  : ParamsFor(descriptor, std::nullopt, std::nullopt);
    EXPECT_EQ(Pairs(params), c.pairs);
  }
}

}  // namespace
}  // namespace cawv::test
