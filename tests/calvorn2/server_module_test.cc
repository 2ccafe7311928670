// Calvorn2 and the server store's module: a local update maps no PostgreSQL
// client, and a library whose module is missing fails a server repository's
// sign-on with 14.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calvorn2_runner.h"

namespace cawv::test {
namespace {

class Calvorn2ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    ProcessResult created =
        RunAdminOn(home_, CAWVADMIN_PATH, {"create", "plant", "--ops", "1", "--memory-mib", "1"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"user", "add", "plant", "alice", "--password-stdin"},
          {"class", "add", "plant", "Host"},
          {"object", "add", "plant", "Host", "host1"}}) {
      ProcessResult done = RunAdminOn(home_, CAWVADMIN_PATH, args, std::string("secret\n"));
      ASSERT_EQ(done.exit_code, 0) << done.err;
    }
    // A server repository on a server that is not there: the sign-on fails
    // once the module has been loaded and libpq tried it.
    std::string descriptor = home_.repositories() + "/depot.server";
    std::ofstream(descriptor)
        << R"({"kind": "postgresql", "conninfo": "host=127.0.0.1 port=1 dbname=x sslmode=disable",)"
        << R"( "insecure_transport": true, "connect_timeout_s": 1})";
    ASSERT_EQ(chmod(descriptor.c_str(), 0600), 0);
    // The library alone, without its module, in a folder of its own.
    std::filesystem::create_directory(home_.dir().Join("lib"));
    std::filesystem::copy_file(CAWVAPI_LIBRARY, home_.dir().Join("lib/" CAWVAPI_SONAME));
  }

  Calvorn2Home home_;
};

TEST_F(Calvorn2ModuleTest, LibpqIsMappedOnlyForAServerRepository) {
  struct Case {
    std::string repository;
    bool without_module;
    std::string signed_on;  // the end of the sign-on's journal line
    int exit_code;
    bool libpq;
  };
  const Case cases[] = {
      {"plant", false, ") = 0 -> 2", 0, false},
      {"depot", false, ") = 14 -> 0", 3, true},
      {"plant", true, ") = 0 -> 2", 0, false},
      {"depot", true, ") = 14 -> 0", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository + (c.without_module ? " without the module" : ""));
    ProcessOptions request = Calvorn2Request(
        home_, {c.repository, "Host", "alice", "secret", "host1", "5", "/retry=1"}, "");
    request.env["LD_DEBUG"] = "files";
    if (c.without_module) request.env["LD_LIBRARY_PATH"] = home_.dir().Join("lib");
    ProcessResult run = RunProcess(request);
    std::vector<std::string> journal = TakeJournal(home_);
    TakePauses(home_);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    std::string signed_on;
    for (const std::string& line : journal) {
      if (line.rfind("TNGWV_Repository_ConnectAndSignOn(", 0) == 0) signed_on = line;
    }
    EXPECT_TRUE(signed_on.size() >= c.signed_on.size() &&
                signed_on.compare(signed_on.size() - c.signed_on.size(), std::string::npos,
                                  c.signed_on) == 0)
        << signed_on;
    // The loader's own account of every object it maps.
    EXPECT_NE(run.err.find("file=libcawvapi.so.0"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libpq.so") != std::string::npos, c.libpq) << run.err;
    std::string library = c.without_module ? home_.dir().Join("lib/" CAWVAPI_SONAME) : "";
    if (!library.empty()) {
      EXPECT_NE(run.err.find("calling init: " + library + "\n"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace cawv::test
