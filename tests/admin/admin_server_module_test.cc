// cawvadmin and the server store's module: found in the library folder
// beside the program's folder as installed, loaded for a server repository
// only, and refused with the reason when missing or of another build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "admin_runner.h"

namespace cawv::test {
namespace {

namespace fs = std::filesystem;

class AdminServerModuleTest : public AdminTest {
 protected:
  void SetUp() override {
    CreateRepository("plant");
    // On a server that is not there: the module is loaded, then libpq fails.
    std::string descriptor = home() + "/depot.server";
    std::ofstream(descriptor)
        << R"({"kind": "postgresql", "conninfo": "host=127.0.0.1 port=1 dbname=x sslmode=disable",)"
        << R"( "insecure_transport": true, "connect_timeout_s": 1})";
    ASSERT_EQ(chmod(descriptor.c_str(), 0600), 0);
  }

  std::string Work() const { return fs::path(home()).parent_path().string(); }

  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    bool debug_loader = false) const {
    ProcessOptions options;
    options.program = program;
    options.args = args;
    options.env = Environment();
    if (debug_loader) options.env["LD_DEBUG"] = "files";
    options.cwd = Work();
    return RunProcess(options);
  }
};

TEST_F(AdminServerModuleTest, LibpqIsMappedOnlyForAServerRepository) {
  ProcessResult local = Run(CAWVADMIN_PATH, {"object", "list", "plant"}, true);
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_NE(local.err.find("calling init: "), std::string::npos) << local.err;
  EXPECT_EQ(local.err.find("libpq.so"), std::string::npos) << local.err;

  ProcessResult server = Run(CAWVADMIN_PATH, {"object", "list", "depot"}, true);
  EXPECT_EQ(server.exit_code, 1);
  EXPECT_NE(server.err.find("libcawvapi-server.so.0"), std::string::npos) << server.err;
  EXPECT_NE(server.err.find("libpq.so"), std::string::npos) << server.err;
}

// A copy of the program in a tree of its own, bin/ and lib/, with no module
// or a refused one in lib/.
TEST_F(AdminServerModuleTest, AModuleMissingOrRefusedIsNamedWithTheReason) {
  fs::create_directories(Work() + "/tree/bin");
  fs::create_directories(Work() + "/tree/lib");
  std::string admin = Work() + "/tree/bin/cawvadmin";
  fs::copy_file(CAWVADMIN_PATH, admin);
  std::string module = Work() + "/tree/bin/../lib/libcawvapi-server.so.0";
  struct Case {
    const char* installed;  // copied to lib/ as the module; null: none
    std::string reason;
  };
  const Case cases[] = {
      {nullptr, "cannot open shared object file: No such file or directory"},
      {CAWV_SERVER_MODULE_V999, "it is of version 999, this build needs 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed != nullptr ? c.installed : "no module");
    fs::remove(module);
    if (c.installed != nullptr) fs::copy_file(c.installed, module);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"object", "list", "depot"},
          {"create", "other", "--server", "host=127.0.0.1 port=1 dbname=x"}}) {
      SCOPED_TRACE(Describe(args));
      ProcessResult run = Run(admin, args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                "cawvadmin: cannot load the server store (" + module + "): " + c.reason + "\n");
    }
    // A local repository needs no module.
    ProcessResult local = Run(admin, {"object", "list", "plant"});
    EXPECT_EQ(local.exit_code, 0) << local.err;
  }
}

}  // namespace
}  // namespace cawv::test
