// The log file name rule: which directory, which number.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "state.h"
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

// What a case puts into its directory before a name is chosen.
enum class Kind { kFile, kDirectory, kLink, kFifo };

struct Entry {
  const char* name;  // below the case's directory
  Kind kind = Kind::kFile;
  const char* target = nullptr;  // of a link, as written into it
};

bool Make(const TempDir& dir, const Entry& entry) {
  std::string path = dir.Join(entry.name);
  switch (entry.kind) {
    case Kind::kFile:
      return WriteFile(path, "");
    case Kind::kDirectory:
      return mkdir(path.c_str(), 0700) == 0;
    case Kind::kLink:
      return symlink(entry.target, path.c_str()) == 0;
    case Kind::kFifo:
      return mkfifo(path.c_str(), 0600) == 0;
  }
  return false;
}

// CalvornLog<first> to CalvornLog<last> as empty files, leaving out `missing`.
bool MakeNumbered(const TempDir& dir, int first, int last, int missing = 0) {
  for (int number = first; number <= last; ++number) {
    if (number == missing) continue;
    std::string path = dir.Join("CalvornLog" + std::to_string(number));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

// Whatever the directory holds, and however much of it, the name is the one
// a test of each number in turn gives: only a name that exists is passed
// over, a link counting as what it leads to.
TEST_F(UniqueNameTest, PresentEntriesOfEveryKindGiveTheSameChoice) {
  struct Case {
    const char* name;
    int numbered;  // CalvornLog2 to CalvornLog<numbered> as files; 0: none
    int missing;   // left out of those; 0: none
    const char* expected;
    std::vector<Entry> entries;  // made after the numbered files, in order
    const char* directory = "";  // below the case's directory; "" for itself
  };
  const Case cases[] = {
      {"10,000 present", 10001, 0, "CalvornLog10002", {}},
      {"a gap among many", 10001, 6543, "CalvornLog6543", {}},
      {"a directory after many", 3001, 0, "CalvornLog3003", {{"CalvornLog3002", Kind::kDirectory}}},
      {"a link to a file", 2, 0, "CalvornLog4", {{"CalvornLog3", Kind::kLink, "CalvornLog2"}}},
      {"a link to a directory",
       0,
       0,
       "CalvornLog3",
       {{"sub", Kind::kDirectory}, {"CalvornLog2", Kind::kLink, "sub"}}},
      {"a dangling link is chosen",
       100,
       0,
       "CalvornLog101",
       {{"CalvornLog101", Kind::kLink, "nowhere"}}},
      {"a link to itself is chosen",
       0,
       0,
       "CalvornLog2",
       {{"CalvornLog2", Kind::kLink, "CalvornLog2"}}},
      {"a fifo counts", 0, 0, "CalvornLog3", {{"CalvornLog2", Kind::kFifo}}},
      {"look-alikes are other names",
       3,
       0,
       "CalvornLog4",
       {{"CalvornLog004"},
        {"CalvornLog04"},
        {"CalvornLog007"},
        {"CalvornLogX"},
        {"CalvornLog"},
        {"calvornlog4"},
        {"CALVORNLOG4"},
        {"CalvornLog4x"},
        {"CalvornLog4.txt"},
        {"CalvornLog 4"},
        {"CalvornLog+4"},
        {"CalvornLog-4"},
        {"xCalvornLog4"},
        {"CalvornLog4-dir", Kind::kDirectory}}},
      {"numbers outside the candidates",
       3,
       0,
       "CalvornLog4",
       {{"CalvornLog0"},
        {"CalvornLog1"},
        {"CalvornLog32769"},
        {"CalvornLog4294967300"},  // 4 more than 32 bits hold
        {"CalvornLog18446744073709551620"}}},
      // Without a separator added, the directory's last part begins the name,
      // which then lies in the directory above.
      {"directory ends in a backslash",
       0,
       0,
       "back\\CalvornLog3",
       {{"back\\", Kind::kDirectory},
        {"back\\CalvornLog2"},
        {"back\\/CalvornLog3"},
        {"back\\/CalvornLog4"}},
       "back\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    ASSERT_TRUE(MakeNumbered(dir, 2, c.numbered, c.missing));
    for (const Entry& entry : c.entries) {
      ASSERT_TRUE(Make(dir, entry)) << entry.name;
    }
    std::string directory = c.directory[0] == '\0' ? dir.path() : dir.Join(c.directory);
    EXPECT_EQ(NameFor(directory), dir.Join(c.expected));
  }
}

// A later name of the run starts above the earlier one and still passes over
// every name present there, however many lie below.
TEST_F(UniqueNameTest, LaterCallsSkipPresentNamesAboveTheLastNumber) {
  TempDir dir;
  ASSERT_TRUE(MakeNumbered(dir, 2, 10001));
  ASSERT_TRUE(MakeNumbered(dir, 10003, 10004));
  ASSERT_TRUE(MakeNumbered(dir, 10007, 10007));
  const char* const expected[] = {"CalvornLog10002", "CalvornLog10005", "CalvornLog10006",
                                  "CalvornLog10008"};
  for (const char* name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NameFor(dir.path()), dir.Join(name));
  }
}

// Names that are free when tested and taken when the file is made, such as
// dangling links, give way one after another to the next free name; the
// files among them are passed over as ever.
TEST_F(UniqueNameTest, TheLogFileTakesTheFirstNameItCanCreate) {
  struct Case {
    const char* name;
    int files;     // CalvornLog2 to CalvornLog<files> as files
    int dangling;  // then links to nowhere up to CalvornLog<dangling>
    std::vector<Entry> entries;
    const char* expected;
  };
  const Case cases[] = {
      {"a run of dangling links after many files", 5000, 5200, {}, "CalvornLog5201"},
      {"dangling links and files in turn",
       1000,
       1000,
       {{"CalvornLog1001", Kind::kLink, "nowhere"},
        {"CalvornLog1002"},
        {"CalvornLog1003", Kind::kLink, "CalvornLog1003"},
        {"CalvornLog1004", Kind::kDirectory},
        {"CalvornLog1005", Kind::kLink, "nowhere"},
        {"CalvornLog1006"}},
       "CalvornLog1007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    TempDir scratch;
    ASSERT_TRUE(MakeNumbered(dir, 2, c.files));
    for (int number = c.files + 1; number <= c.dangling; ++number) {
      ASSERT_TRUE(
          Make(dir, {("CalvornLog" + std::to_string(number)).c_str(), Kind::kLink, "nowhere"}));
    }
    for (const Entry& entry : c.entries) {
      ASSERT_TRUE(Make(dir, entry)) << entry.name;
    }
    setenv("TMP", dir.path().c_str(), 1);
    bLog = 1;

    StdoutToFile out(scratch.Join("stdout"));
    int result = OpenTraceLog();
    CloseTraceLog();
    std::string shown = out.Finish();

    EXPECT_EQ(shown, "Tmp file " + dir.Join(c.expected) + "\n");
    EXPECT_EQ(result, 0);
    struct stat info;
    ASSERT_EQ(lstat(dir.Join(c.expected).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
}

// MakeUniqueName in a child process that the permission bits bind: run as
// nobody when the test runs as the superuser. "<none>" when no name was made.
std::string NameWithoutPrivileges(const std::string& directory) {
  int channel[2];
  if (pipe(channel) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid < 0) return "<no child>";
  if (pid == 0) {
    close(channel[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string name = NameFor(directory);
    bool written = write(channel[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
    _exit(written ? 0 : 4);
  }
  close(channel[1]);
  std::string name;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) name.append(buffer, got);
  close(channel[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<child failed>";
  }
  return name;
}

// Whether the directory can be read decides nothing: a name is passed over
// when it exists or its test is refused, as without reading the directory.
TEST_F(UniqueNameTest, DirectoryPermissionsDoNotChangeTheChoice) {
  struct Case {
    mode_t mode;
    const char* expected;
  };
  const Case cases[] = {
      {0711, "CalvornLog5"},  // listed and searched
      {0311, "CalvornLog5"},  // searched, not listed
      {0644, "<none>"},       // listed, every test refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "directory mode " << std::oct << c.mode);
    StartCase();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string locked = dir.Join("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    for (const char* name : {"CalvornLog2", "CalvornLog3", "CalvornLog4"}) {
      ASSERT_TRUE(WriteFile(locked + "/" + name, ""));
    }
    ASSERT_EQ(chmod(locked.c_str(), c.mode), 0);
    std::string name = NameWithoutPrivileges(locked);
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(name, c.expected[0] == '<' ? c.expected : locked + "/" + c.expected);
  }
}

}  // namespace
}  // namespace calvorn2_test
