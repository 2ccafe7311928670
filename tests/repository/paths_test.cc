// Where repositories live, which names are allowed, and the modes of what
// is created there.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "api_test_fixture.h"
#include "local_repository.h"

namespace cawv::test {
namespace {

using PathsTest = ApiTest;

// Checks where repositories are kept, which names are accepted and which modes new files get, by
// changing the environment and umask of the test process and looking at real files. Both settings
// outlive a single call, so the tests put HOME and the umask back themselves. In this helper a
// null pointer removes the variable, which is not the same as setting it to an empty text; the
// table of the first test needs both.
void SetOrUnset(const char* variable, const char* value) {
  if (value == nullptr) {
    unsetenv(variable);
  } else {
    setenv(variable, value, 1);
  }
}

// Keeps the special bits as well as the permissions, so an unexpected one would make a comparison
// fail too.
unsigned ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 01000;  // no such file: matches no mode
  return info.st_mode & 07777;
}

TEST_F(PathsTest, HomeFollowsTheEnvironmentAtEachCall) {
  const char* user_home = getenv("HOME");
  bool had_home = user_home != nullptr;
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
  std::string saved_home = had_home ? user_home : "";
  // CAWVAPI_HOME is used as it stands, even if relative. Next comes XDG_DATA_HOME with /cawvapi
  // added, then HOME with the longer path. An empty value of the first two counts as unset.
  struct Case {
    const char* cawvapi_home;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/r", "/x", "/h", "/r"},
      {"", "/x", "/h", "/x/cawvapi"},
      {nullptr, "/x", "/h", "/x/cawvapi"},
      {nullptr, "", "/h", "/h/.local/share/cawvapi"},
      {nullptr, nullptr, "/h", "/h/.local/share/cawvapi"},
      {"rel", nullptr, nullptr, "rel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CAWVAPI_HOME=") + (c.cawvapi_home ? c.cawvapi_home : "(unset)") +
                 " XDG_DATA_HOME=" + (c.xdg_data_home ? c.xdg_data_home : "(unset)"));
    SetOrUnset("CAWVAPI_HOME", c.cawvapi_home);
    SetOrUnset("XDG_DATA_HOME", c.xdg_data_home);
    SetOrUnset("HOME", c.home);
    EXPECT_EQ(RepositoryHome(), c.expected);
  }
  SetOrUnset("CAWVAPI_HOME", nullptr);
  SetOrUnset("XDG_DATA_HOME", nullptr);
  SetOrUnset("HOME", nullptr);
  EXPECT_THROW(RepositoryHome(), RepositoryError);
  if (had_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(PathsTest, NamesStayInsideTheDirectory) {
  // Names have 1 to 30 characters from letters, digits, underscore, hyphen and dot, and may end in
  // a dot but not begin with one.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"demo", true},
      {"a", true},
      {"Az09_-.x", true},
      {"a.", true},
      {std::string(30, 'n'), true},
      {"", false},
      {std::string(31, 'n'), false},
      {".hidden", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/abs", false},
      {"a b", false},
      {"a\\b", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(IsValidRepositoryName(c.name), c.valid);
    if (c.valid) {
      EXPECT_EQ(RepositoryPath(c.name), Home() + "/" + c.name + ".db");
    } else {
      // The path function checks the name itself and does not rely on its callers having done so.
      EXPECT_THROW(RepositoryPath(c.name), RepositoryError);
    }
  }
}

TEST_F(PathsTest, CreatedDirectoriesAndFilesArePrivateWhateverTheUmask) {
  // Mask 0 takes nothing away, so the modes must be asked for exactly. Mask 0777 takes everything
  // away, so they must be set after creation.
  for (mode_t mask : {000, 022, 0777}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    std::string base = dir_.Join("u" + std::to_string(mask));
    // None of the three levels exists yet, so all of them have to be created, each with mode 0700.
    std::string home = base + "/a/b";
    setenv("CAWVAPI_HOME", home.c_str(), 1);
    mode_t previous = umask(mask);
    MakeDemo();
    umask(previous);
    EXPECT_EQ(ModeOf(base), 0700u);
    EXPECT_EQ(ModeOf(base + "/a"), 0700u);
    EXPECT_EQ(ModeOf(home), 0700u);
    EXPECT_EQ(ModeOf(home + "/demo.db"), 0600u);

    // The engine's side files appear once a client writes.
    umask(mask);
    Session session = SignOn();
    std::int32_t count = 0;
    EXPECT_EQ(Update(session.repository, "Host", "host1", 4, std::nullopt, &count), CAWV_OK);
    umask(previous);
    // Checked while the session is open, because the engine deletes these files when the last
    // connection closes.
    EXPECT_EQ(ModeOf(home + "/demo.db-wal"), 0600u);
    EXPECT_EQ(ModeOf(home + "/demo.db-shm"), 0600u);
    EXPECT_EQ(TNGWV_Repository_Disconnect(&session.repository), CAWV_OK);
    EXPECT_EQ(TNGWV_Kernel_Stop(&session.kernel), CAWV_OK);
  }
}

TEST_F(PathsTest, AnExistingDirectoryKeepsItsMode) {
  ASSERT_EQ(mkdir(Home().c_str(), 0750), 0);
  // mkdir is subject to the umask, which could turn 0750 into 0700; chmod is not.
  ASSERT_EQ(chmod(Home().c_str(), 0750), 0);
  MakeDemo();
  EXPECT_EQ(ModeOf(Home()), 0750u);
  EXPECT_EQ(ModeOf(DatabasePath()), 0600u);
}

}  // namespace
}  // namespace cawv::test
