// TracePrintf in each trace state, and the log file that OpenTraceLog makes.
#include <stdlib.h>
#include <sys/stat.h>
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
using Names = std::vector<std::string>;

// OpenTraceLog and CloseTraceLog run in all four cases, so the flags alone must decide whether a
// log file appears and where the messages go.
TEST_F(TraceTest, FourStatesSendEachMessageWhereTheFlagsSay) {
  struct Case {
    const char* name;
    int debug;
    int log;
  };
  const Case cases[] = {
      {"neither", 0, 0},
      {"debug only", 1, 0},
      {"log only", 0, 1},
      {"both", 1, 1},
  };
  // One whole line, then a line written in two messages, as the argument
  // echo does; Linux keeps every line feed as it is.
  const std::string trace = "class=Host count=7\npart of a line\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    TempDir scratch;
    // Set only once both directories exist; otherwise scratch could be created inside dir and show
    // up in the listing below.
    setenv("TMP", dir.path().c_str(), 1);
    bDebug = c.debug;
    bLog = c.log;

    StdoutToFile out(scratch.Join("stdout"));
    OpenTraceLog();
    int32_t n1 = TracePrintf(sTraceBuf, "class=%s count=%ld\n", "Host", 7L);
    int32_t n2 = TracePrintf(sTraceBuf, "%s ", "part");
    int32_t n3 = TracePrintf(sTraceBuf, "of a line\n\n");
    CloseTraceLog();
    std::string shown = out.Finish();

    std::string log_name = dir.Join("CalvornLog2");
    // The announcement depends on the log flag alone: "log only" still prints it, while the trace
    // itself stays off the console. It never goes into the log file.
    std::string expected = c.log ? "Tmp file " + log_name + "\n" : "";
    if (c.debug) expected += trace;
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(ListDirectory(dir.path()), c.log ? Names{"CalvornLog2"} : Names{});
    if (c.log) {
      EXPECT_EQ(FileText(log_name), trace);
    }
    // The counts hold even for "neither", so a message is formatted although it goes nowhere.
    // "class=Host count=7" has 18 characters and the line feed makes 19. The buffer keeps just the
    // last message, as each call starts it afresh.
    EXPECT_EQ(n1, 19);
    EXPECT_EQ(n2, 5);
    EXPECT_EQ(n3, 11);
    EXPECT_STREQ(sTraceBuf, "of a line\n\n");
  }
}

// A value must pass through formatting once. If the finished text were used as a format again,
// "%%" would shrink to "%" and "%s" would read arguments that were never passed.
TEST_F(TraceTest, PercentInATracedValueIsWrittenUnchanged) {
  const char* values[] = {"50%d", "%s%s%s", "100%", "%%"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    StartCase();
    TempDir dir;
    TempDir scratch;
    setenv("TMP", dir.path().c_str(), 1);
    bDebug = 1;
    bLog = 1;

    StdoutToFile out(scratch.Join("stdout"));
    OpenTraceLog();
    TracePrintf(sTraceBuf, "    sClass=%s\n", value);
    CloseTraceLog();
    std::string shown = out.Finish();

    std::string line = std::string("    sClass=") + value + "\n";
    EXPECT_EQ(shown, "Tmp file " + dir.Join("CalvornLog2") + "\n" + line);
    EXPECT_EQ(FileText(dir.Join("CalvornLog2")), line);
  }
}

TEST_F(TraceTest, MessagesLongerThan2047CharactersAreCut) {
  struct Case {
    size_t length;
    size_t kept;
  };
  // The cases sit on both sides of the limit: 2047 is the longest text kept whole, and 2048 loses
  // one character.
  const Case cases[] = {{0, 0}, {1, 1}, {2046, 2046}, {2047, 2047}, {2048, 2047}, {5000, 2047}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    StartCase();
    TempDir scratch;
    bDebug = 1;
    // Distinct characters, so a cut in the wrong place shows.
    std::string text;
    // The letters repeat every 26 places. The last index kept, 2046, holds 's' (2046 % 26 is 18),
    // and the first one dropped would be 't'.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);

    StdoutToFile out(scratch.Join("stdout"));
    int32_t n = TracePrintf(sTraceBuf, "%s", text.c_str());
    std::string shown = out.Finish();

    // The result counts what was kept, not what the full text would have needed as snprintf does:
    // 5000 characters give 2047.
    EXPECT_EQ(n, static_cast<int32_t>(c.kept));
    EXPECT_EQ(sTraceBuf, text.substr(0, c.kept));
    EXPECT_EQ(shown, text.substr(0, c.kept));
  }
}

// Each message is 99 characters and a line feed, so fifty of them make 5000 bytes. The sizes are
// kept in variables because assertions have to wait until standard output is back.
TEST_F(TraceTest, LogFileIsWrittenInBlocksOf4096Bytes) {
  TempDir dir;
  TempDir scratch;
  setenv("TMP", dir.path().c_str(), 1);
  bLog = 1;
  const std::string line(99, 'x');
  std::string log_name = dir.Join("CalvornLog2");
  struct stat info;

  StdoutToFile out(scratch.Join("stdout"));
  OpenTraceLog();
  TracePrintf(sTraceBuf, "%s\n", line.c_str());
  // A failed stat gives -1, which cannot be mistaken for the size 0 of a file that exists but is
  // still empty.
  off_t after_one = stat(log_name.c_str(), &info) == 0 ? info.st_size : -1;
  // Starts at 1 because one line is already written.
  for (int i = 1; i < 50; ++i) TracePrintf(sTraceBuf, "%s\n", line.c_str());
  off_t after_fifty = stat(log_name.c_str(), &info) == 0 ? info.st_size : -1;
  CloseTraceLog();
  off_t after_close = stat(log_name.c_str(), &info) == 0 ? info.st_size : -1;
  out.Finish();

  // No message is flushed by itself: the file grows by whole buffers, and
  // gets the rest when it is closed.
  EXPECT_EQ(after_one, 0);
  // One full block has gone out; the other 904 bytes wait in the stream until the close.
  EXPECT_EQ(after_fifty, 4096);
  EXPECT_EQ(after_close, 5000);
}

TEST_F(TraceTest, SecondLogFileTakesTheTraceAndTheFirstStaysEmpty) {
  TempDir dir;
  TempDir scratch;
  setenv("TMP", dir.path().c_str(), 1);
  bLog = 1;

  StdoutToFile out(scratch.Join("stdout"));
  OpenTraceLog();
  // Opened again with no close in between: the new stream must replace the first, and its name
  // moves on to the next number.
  OpenTraceLog();
  TracePrintf(sTraceBuf, "Calvorn2 /log /log \n\n");
  CloseTraceLog();
  std::string shown = out.Finish();

  EXPECT_EQ(shown,
            "Tmp file " + dir.Join("CalvornLog2") + "\nTmp file " + dir.Join("CalvornLog3") + "\n");
  EXPECT_EQ(FileText(dir.Join("CalvornLog2")), "");
  EXPECT_EQ(FileText(dir.Join("CalvornLog3")), "Calvorn2 /log /log \n\n");
  EXPECT_EQ(bLog, 1);
}

// The log flag stays set, but there is no stream: the trace must not reach
// for it, and the console still shows everything with "/debug".
TEST_F(TraceTest, WithoutLogStreamTheTraceGoesOnToTheConsole) {
  struct Case {
    const char* name;
    std::string tmp;        // relative to the work directory
    std::string announced;  // what OpenTraceLog says, {} the work directory
    int result;
  };
  // Short enough for one Linux file name, so mkdir succeeds, yet too long for a log path whatever
  // the work directory is: the directory may have at most 238 characters, as 238 + 10 for
  // "CalvornLog" + 12 is 260.
  const std::string too_long(240, 'd');
  // Result 1 means that a name was chosen and announced but no file could be created, here because
  // its parent is a plain file. Result 2 means that no name could be made at all.
  const Case cases[] = {
      {"TMP names a file", "plain", "Tmp file {}/plain/CalvornLog2\n", 1},
      {"path too long", too_long, "Did not create tmp file\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    TempDir scratch;
    // Both entries are made in each case, so the listing at the end is the same for both.
    ASSERT_EQ(mkdir(dir.Join(too_long).c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(dir.Join("plain"), ""));
    std::string tmp = dir.Join(c.tmp);
    setenv("TMP", tmp.c_str(), 1);
    bDebug = 1;
    bLog = 1;

    StdoutToFile out(scratch.Join("stdout"));
    int result = OpenTraceLog();
    int32_t n = TracePrintf(sTraceBuf, "function DisplayParsedParams: \n");
    // Must also cope with a log that never opened.
    CloseTraceLog();
    std::string shown = out.Finish();

    std::string announced = c.announced;
    // The second announcement has no placeholder and is left as it is.
    std::string::size_type at = announced.find("{}");
    if (at != std::string::npos) announced.replace(at, 2, dir.path());
    EXPECT_EQ(shown, announced + "function DisplayParsedParams: \n");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(n, 31);
    // The listing is sorted, so the name made of 'd' comes before "plain".
    EXPECT_EQ(ListDirectory(dir.path()), (Names{too_long, "plain"}));
    // For the plain file the list is empty because opendir fails; for the long directory it shows
    // that nothing was created inside.
    EXPECT_EQ(ListDirectory(tmp), Names{});
  }
}

// Something may take a name between the test and the open: a link put
// there would otherwise lead the trace into a file of someone else's.
TEST_F(TraceTest, LogFileIsCreatedAfreshNeverThroughAnEntryAtItsName) {
  struct Case {
    const char* name;
    const char* link_target;  // where the link at CalvornLog2 points
    bool target_exists;
  };
  // The first two links lead to nothing, so CalvornLog2 tests as free and only its creation fails;
  // the third leads to a file and counts as taken. All three must end at CalvornLog3.
  const Case cases[] = {
      {"dangling link", "target", false},
      {"link to itself", "CalvornLog2", false},
      {"link to a file", "target", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    TempDir dir;
    TempDir scratch;
    std::string target = dir.Join("target");
    if (c.target_exists) {
      ASSERT_TRUE(WriteFile(target, "someone else's\n"));
    }
    ASSERT_EQ(symlink(dir.Join(c.link_target).c_str(), dir.Join("CalvornLog2").c_str()), 0);
    setenv("TMP", dir.path().c_str(), 1);
    bLog = 1;
    // With a fixed mask of 022 the mode checked below comes from the log's own creation: a file
    // asked for with 0666 would show 0644, not 0600.
    mode_t saved_umask = umask(022);

    StdoutToFile out(scratch.Join("stdout"));
    int result = OpenTraceLog();
    TracePrintf(sTraceBuf, "SS2 TNGWV_ObjectCriteria_Add worked! rc = %d\n", 0);
    CloseTraceLog();
    std::string shown = out.Finish();
    // The mask belongs to the whole process, so it is put back before an ASSERT can leave the
    // test.
    umask(saved_umask);

    // A name that was tried in vain is not announced, just the one that was created.
    EXPECT_EQ(shown, "Tmp file " + dir.Join("CalvornLog3") + "\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FileText(dir.Join("CalvornLog3")), "SS2 TNGWV_ObjectCriteria_Add worked! rc = 0\n");
    struct stat info;
    // lstat examines the link itself, where stat would follow it, and so proves that the link was
    // not replaced by a file.
    ASSERT_EQ(lstat(dir.Join("CalvornLog2").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    if (c.target_exists) {
      EXPECT_EQ(FileText(target), "someone else's\n");
    } else {
      // Writing through the dangling link would have created this file.
      EXPECT_NE(access(target.c_str(), F_OK), 0);
    }
    ASSERT_EQ(stat(dir.Join("CalvornLog3").c_str(), &info), 0);
    // The mask 07777 drops the file type and leaves the permission bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

}  // namespace
}  // namespace calvorn2_test
