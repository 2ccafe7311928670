// The log file name rule: which directory, which number.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_seams.h"
#include "trace.h"
#include "trace_fixture.h"

namespace calvorn2_test {
namespace {

using cawv::test::TempDir;

// Every "{d}" in `pattern` replaced by `dir`.
std::string Expand(std::string pattern, const std::string& dir) {
  for (std::string::size_type at; (at = pattern.find("{d}")) != std::string::npos;) {
    pattern.replace(at, 3, dir);
  }
  return pattern;
}

// The name made, or "<none>".
std::string NameFor(const std::string& directory, const char* prefix = "CalvornLog") {
  char* name = MakeUniqueName(directory.c_str(), prefix);
  std::string result = name != nullptr ? name : "<none>";
  free(name);
  return result;
}

using UniqueNameTest = TraceTest;

TEST_F(UniqueNameTest, DirectoryIsTheFirstThatExists) {
  struct Case {
    const char* name;
    const char* tmp;  // nullptr: unset
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"TMP unset", nullptr, "{d}/logdir", "{d}/logdir/CalvornLog2"},
      {"TMP a directory", "{d}/tmpdir", "{d}/logdir", "{d}/tmpdir/CalvornLog2"},
      {"TMP quoted", "\"{d}/tmpdir\"", "{d}/logdir", "{d}/tmpdir/CalvornLog2"},
      {"TMP quotes inside", "{d}/\"tmp\"dir", "{d}/logdir", "{d}/tmpdir/CalvornLog2"},
      {"TMP names nothing", "{d}/none", "{d}/logdir", "{d}/logdir/CalvornLog2"},
      {"TMP quoted, names nothing", "\"{d}/none\"", "{d}/logdir", "{d}/logdir/CalvornLog2"},
      {"TMP empty", "", "{d}/logdir", "{d}/logdir/CalvornLog2"},
      {"TMP a file", "{d}/plain", "{d}/logdir", "{d}/plain/CalvornLog2"},
      {"TMP ends in a slash", "{d}/tmpdir/", "{d}/logdir", "{d}/tmpdir/CalvornLog2"},
      {"TMP ends in a backslash", "{d}/back\\", "{d}/logdir", "{d}/back\\CalvornLog2"},
      {"directory ends in a slash", nullptr, "{d}/logdir/", "{d}/logdir/CalvornLog2"},
      {"TMP used as written", "{d}/tmpdir/../logdir", "{d}/none",
       "{d}/tmpdir/../logdir/CalvornLog2"},
      {"nothing exists: the root", "{d}/none", "{d}/none", "/CalvornLog2"},
  };
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Join("logdir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.Join("tmpdir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.Join("back\\").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(dir.Join("plain"), "not a directory\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    if (c.tmp != nullptr) setenv("TMP", Expand(c.tmp, dir.path()).c_str(), 1);
    EXPECT_EQ(NameFor(Expand(c.directory, dir.path())), Expand(c.expected, dir.path()));
  }
}

TEST_F(UniqueNameTest, VariableNameMatchesTmpInAnyCase) {
  struct Case {
    const char* variable;
    bool used;
  };
  const Case cases[] = {
      {"TMP", true},     {"tmp", true}, {"Tmp", true},   {"tMp", true},
      {"TMPDIR", false}, {"TM", false}, {"XTMP", false},
  };
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Join("logdir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.Join("tmpdir").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    StartCase();
    setenv(c.variable, dir.Join("tmpdir").c_str(), 1);
    std::string name = NameFor(dir.Join("logdir"));
    unsetenv(c.variable);
    EXPECT_EQ(name, dir.Join(c.used ? "tmpdir/CalvornLog2" : "logdir/CalvornLog2"));
  }
}

TEST_F(UniqueNameTest, NumberIsTheFirstFreeFromTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    const char* expected;
  };
  const Case cases[] = {
      {"empty directory", {}, "CalvornLog2"},
      {"1 is never used first", {"CalvornLog1"}, "CalvornLog2"},
      {"2 to 9 present",
       {"CalvornLog2", "CalvornLog3", "CalvornLog4", "CalvornLog5", "CalvornLog6", "CalvornLog7",
        "CalvornLog8", "CalvornLog9"},
       "CalvornLog10"},
      {"a gap is filled", {"CalvornLog2", "CalvornLog4"}, "CalvornLog3"},
      {"leading zeros are other names", {"CalvornLog02"}, "CalvornLog2"},
      {"a directory counts", {"CalvornLog2/"}, "CalvornLog3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    for (const std::string& entry : c.present) {
      if (entry.back() == '/') {
        ASSERT_EQ(mkdir(dir.Join(entry).c_str(), 0700), 0);
      } else {
        ASSERT_TRUE(WriteFile(dir.Join(entry), ""));
      }
    }
    EXPECT_EQ(NameFor(dir.path()), dir.Join(c.expected));
  }
}

// The counter lives for the whole run: later names start above earlier ones
// even when those were never created, until a longer prefix starts it anew.
TEST_F(UniqueNameTest, LaterCallsOfARunGoOnAboveTheLastNumber) {
  struct Step {
    const char* prefix;
    const char* expected;
  };
  const Step steps[] = {
      {"CalvornLog", "CalvornLog2"}, {"CalvornLog", "CalvornLog3"}, {"Calvorn", "Calvorn4"},
      {"CalvornLog", "CalvornLog2"}, {"CalvornLog", "CalvornLog3"},
  };
  TempDir dir;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.prefix << " then " << step.expected);
    EXPECT_EQ(NameFor(dir.path(), step.prefix), dir.Join(step.expected));
  }
}

TEST_F(UniqueNameTest, NoNameWhenThePathWouldExceed260) {
  struct Case {
    size_t directory_length;
    bool made;
  };
  // The directory, "CalvornLog" and 12 may make up 260 characters, not more.
  const Case cases[] = {{200, true}, {238, true}, {239, false}, {250, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "directory of " << c.directory_length);
    StartCase();
    TempDir dir;
    std::string directory = dir.path() + "/";
    directory += std::string(c.directory_length - directory.size(), 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    setenv("TMP", directory.c_str(), 1);
    EXPECT_EQ(NameFor("/nonexistent"), c.made ? directory + "/CalvornLog2" : "<none>");
  }
}

TEST_F(UniqueNameTest, EachNameTriesAtMost32767Numbers) {
  TempDir dir;
  for (int number = 2; number <= 32767; ++number) {
    std::string path = dir.Join("CalvornLog" + std::to_string(number));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  struct Case {
    bool last_present;
    const char* expected;
  };
  const Case cases[] = {{false, "CalvornLog32768"}, {true, "<none>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_present ? "2 to 32768 present" : "2 to 32767 present");
    StartCase();
    if (c.last_present) {
      ASSERT_TRUE(WriteFile(dir.Join("CalvornLog32768"), ""));
    }
    std::string expected = c.expected[0] == '<' ? c.expected : dir.Join(c.expected);
    EXPECT_EQ(NameFor(dir.path()), expected);
  }
}

// A candidate whose test is refused is skipped like one that exists; on
// POSIX that is every name in a directory that may not be searched.
TEST_F(UniqueNameTest, CandidatesRefusedForLackOfAccessAreSkipped) {
  struct Case {
    mode_t mode;
    bool made;
  };
  const Case cases[] = {{0755, true}, {0644, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "directory mode " << std::oct << c.mode);
    TempDir dir;
    std::string locked = dir.Join("locked");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    ASSERT_EQ(chmod(locked.c_str(), c.mode), 0);
    // The superuser is never refused; the test runs as nobody then.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      StartCase();
      char* name = MakeUniqueName(locked.c_str(), "CalvornLog");
      if (name == nullptr) _exit(1);
      _exit(std::string(name) == locked + "/CalvornLog2" ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.made ? 0 : 1);
    chmod(locked.c_str(), 0700);
  }
}

}  // namespace
}  // namespace calvorn2_test
