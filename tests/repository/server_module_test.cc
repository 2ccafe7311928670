// The server store's module: which files the loader takes, and what the
// client side and the admin side say when it cannot be had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "admin_store.h"
#include "api_test_fixture.h"
#include "cawvapi.h"
#include "cawvapi_codes.h"
#include "server_loader.h"
#include "store.h"

namespace cawv::test {
namespace {

const char kNoSuchFile[] = "cannot open shared object file: No such file or directory";

TEST(ServerModuleTest, OnlyAModuleOfThisVersionIsTaken) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string reason;  // "" when it loads
  };
  const Case cases[] = {
      {CAWV_SERVER_MODULE, ""},
      {CAWV_SERVER_MODULE_V999, "it is of version 999, this build needs 2"},
      {CAWV_SERVER_MODULE_NO_ENTRY, "it has no entry point cawv_server_module"},
      {dir.Join("libcawvapi-server.so.0"), kNoSuchFile},
      // A bare name would be looked for along the search path.
      {"libcawvapi-server.so.0", "no folder to find it in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    const ServerModule* module = LoadServerModule(c.path, &why);
    if (c.reason.empty()) {
      ASSERT_NE(module, nullptr) << why;
      EXPECT_EQ(module->version, 2u);
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(why, "cannot load the server store (" + c.path + "): " + c.reason);
    }
  }
}

// A program that links the store in looks in its library folder as
// installed; the test program's has no module, as if it were not installed.
class ServerModuleMissingTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    UseLinkedServerModule(nullptr);
    ASSERT_EQ(mkdir(Home().c_str(), 0700), 0);
    std::string descriptor = Home() + "/plant.server";
    std::ofstream(descriptor) << R"({"kind": "postgresql", "conninfo": "host=/nowhere dbname=x"})";
    ASSERT_EQ(chmod(descriptor.c_str(), 0600), 0);
  }
  void TearDown() override {
    UseLinkedServerModule(cawv_server_module());
    ApiTest::TearDown();
  }

  static std::string Expected() {
    std::string module = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                         "/" CAWV_BINDIR_TO_LIBDIR "/libcawvapi-server.so.0";
    return "cannot load the server store (" + module + "): " + kNoSuchFile;
  }
};

TEST_F(ServerModuleMissingTest, TheClientSideFailsWithStorageAndSaysWhy) {
  std::unique_ptr<Store> store;
  ASSERT_EQ(OpenStore("plant", &store), CAWV_OK);
  EXPECT_EQ(store->SignOn("alice", "secret"), CAWV_E_STORAGE);
  EXPECT_EQ(store->LastNativeError().message, Expected());
  EXPECT_EQ(store->LastNativeError().number, 0);

  TNGWV_HANDLE kernel = 0, repository = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  EXPECT_EQ(TNGWV_Repository_ConnectAndSignOn(kernel, "plant", &repository, "alice", "secret"),
            CAWV_E_STORAGE);
  EXPECT_EQ(repository, 0);
  TNGWV_Kernel_Stop(&kernel);
}

TEST_F(ServerModuleMissingTest, TheAdminSideSaysWhy) {
  try {
    OpenAdminStore(Home(), "plant");
    ADD_FAILURE() << "opened";
  } catch (const RepositoryError& e) {
    EXPECT_EQ(std::string(e.what()), Expected());
  }
  AdminCreateOptions options;
  options.server_conninfo = "host=/nowhere dbname=x";
  try {
    CreateAdminStore(Home(), "other", options);
    ADD_FAILURE() << "created";
  } catch (const RepositoryError& e) {
    EXPECT_EQ(std::string(e.what()), Expected());
  }
}

}  // namespace
}  // namespace cawv::test
