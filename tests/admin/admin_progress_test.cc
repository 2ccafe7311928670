// The progress line of `object import`: its pace with a scripted clock, and
// what a terminal shows of it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "admin_runner.h"
#include "progress_bar.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

using admin::ProgressBar;
using std::chrono::milliseconds;

// One update at `at` after the bar was made, and what it must write.
struct Tick {
  // Counted from the making of the bar, not from the tick before.
  int at_ms;
  // Compared with the total to get the share; with no total the line shows the records instead.
  std::uint64_t bytes;
  std::uint64_t records;
  // Empty means that this update must draw nothing.
  std::string written;
};

// Checks the whole life of a bar: `first` is what making it writes, `last` what destroying it
// writes. Without a total the bar counts records; with one it shows a percentage.
void ExpectTicks(std::optional<std::uint64_t> total, const std::string& first,
                 const std::vector<Tick>& ticks, const std::string& last) {
  std::string written;
  ProgressBar::Clock::time_point start{};
  // The bar's clock reads this variable by reference, so assigning to it moves time and no test
  // has to sleep.
  ProgressBar::Clock::time_point now = start;
  {
    // The inner block ends the bar's life before `last` is compared, because its destructor writes
    // that text.
    ProgressBar bar(
        total, [&written](std::string_view text) { written += text; }, [&now] { return now; });
    EXPECT_EQ(written, first);
    for (const Tick& tick : ticks) {
      SCOPED_TRACE(tick.at_ms);
      // Cleared before each update so that a drawing is matched against the tick that caused it.
      written.clear();
      now = start + milliseconds(tick.at_ms);
      bar.Update(tick.bytes, tick.records);
      EXPECT_EQ(written, tick.written);
    }
    written.clear();
  }
  EXPECT_EQ(written, last);
}

// At least 250 ms must lie between drawings. The bar made at 0 may redraw at 250 but not at 249.
// The drawing at 250 allows the next from 500, so 499 is silent and 520 draws. The one at 1000
// holds back 1200 and lets 1250 through. The end blanks 23 columns, the length of "importing: 9000
// records".
TEST(ProgressBarTest, RedrawsAtMostFourTimesASecond) {
  ExpectTicks(std::nullopt, "\rimporting: 0 records",
              {
                  {100, 10, 10, ""},
                  {249, 20, 20, ""},
                  {250, 30, 30, "\rimporting: 30 records"},
                  {400, 40, 4000, ""},
                  {499, 50, 5000, ""},
                  {520, 60, 6000, "\rimporting: 6000 records"},
                  // Nothing changed, nothing drawn; the pause counts from the last drawing.
                  {900, 60, 6000, ""},
                  {1000, 70, 7000, "\rimporting: 7000 records"},
                  {1200, 80, 8000, ""},
                  {1250, 90, 9000, "\rimporting: 9000 records"},
              },
              "\r" + std::string(23, ' ') + "\r");
}

// The bar has 20 cells of 5% each, and both figures round down: 50 of 200 bytes is 25% and 5
// cells, while 199 of 200 is 99.5%, shown as 99% and 19 cells. At 400 of 200 the share is held at
// 100%, which is already on the line, so nothing is drawn. The blank is 37 columns, the full width
// of this form.
TEST(ProgressBarTest, ShowsTheShareOfAKnownSize) {
  const std::string kBlank(37, ' ');
  ExpectTicks(200, "\rimporting [                    ]   0%",
              {
                  {300, 50, 7, "\rimporting [#####               ]  25%"},
                  {600, 199, 30, "\rimporting [################### ]  99%"},
                  {900, 200, 31, "\rimporting [####################] 100%"},
                  // A file that grew while it was read.
                  {1200, 400, 60, ""},
              },
              "\r" + kBlank + "\r");
  // An empty file is all read before anything is drawn again.
  ExpectTicks(0, "\rimporting [####################] 100%", {}, "\r" + kBlank + "\r");
}

// End wipes the line once; a later Update or End adds nothing to it. The 20 spaces cover
// "importing: 0 records".
TEST(ProgressBarTest, EndsOnceAndShowsNothingWithoutAWriter) {
  std::string written;
  ProgressBar bar(std::nullopt, [&written](std::string_view text) { written += text; });
  bar.End();
  EXPECT_EQ(written, "\rimporting: 0 records\r" + std::string(20, ' ') + "\r");
  bar.Update(100, 100);
  bar.End();
  EXPECT_EQ(written, "\rimporting: 0 records\r" + std::string(20, ' ') + "\r");

  // An empty std::function throws when called, so getting through these calls shows that the bar
  // never calls it.
  ProgressBar silent(100, ProgressBar::Writer());
  silent.Update(50, 5);
  silent.End();
}

using AdminProgressTest = AdminTest;

// Every piece between carriage returns is a bar, and the last one blanks the
// line; how many bars there are depends on the machine's speed.
void ExpectBarsThenBlank(const std::string& shown, const std::string& first,
                         const std::regex& bar) {
  // The line must start with the exact first bar, which does not depend on speed.
  ASSERT_EQ(shown.rfind(first, 0), 0u) << shown;
  std::vector<std::string> pieces;
  std::size_t at = 1;
  // Starts at 1 to step over the leading carriage return. "\rA\rB\r  \r" is cut into A, B and two
  // spaces.
  for (std::size_t next; (next = shown.find('\r', at)) != std::string::npos; at = next + 1) {
    pieces.push_back(shown.substr(at, next - at));
  }
  // `at` is one past the last carriage return, so it equals the size only when nothing follows
  // that return.
  ASSERT_EQ(at, shown.size()) << "ends in a carriage return: " << shown;
  // At least one bar and the blank, which also makes the calls to back() below valid.
  ASSERT_GE(pieces.size(), 2u) << shown;
  EXPECT_EQ(pieces.back(), std::string(pieces.back().size(), ' ')) << shown;
  // The carriage return in `first` takes no column, hence the 1 taken off. A narrower blank would
  // leave the end of the bar on the screen.
  EXPECT_GE(pieces.back().size(), first.size() - 1);
  pieces.pop_back();
  for (const std::string& piece : pieces) {
    EXPECT_TRUE(std::regex_match(piece, bar)) << piece;
  }
}

TEST_F(AdminProgressTest, DrawsAndClearsTheLineOnATerminal) {
  CreateRepository("demo");
  ASSERT_EQ(Admin({"class", "add", "demo", "Host"}).exit_code, 0);
  const std::string kInput = "class,name\nHost,h1\nHost,h2\n";
  std::string file = WorkFile("objects.csv", kInput);
  // Both patterns accept any share or count, since the number of redraws and their values vary
  // from run to run.
  const std::regex kShare(R"(importing \[#* *\] +\d+%)");
  const std::regex kCount(R"(importing: \d+ records *)");
  TerminalStreams on_terminal;
  // The error stream alone is put on the terminal, so the bar is in the transcript and the result
  // line is read separately from process.out.
  on_terminal.error_on_terminal = true;

  // A named file has a known size, so the bar shows a percentage.
  TerminalResult from_file = RunOnTerminal(CAWVADMIN_PATH, {"object", "import", "demo", file},
                                           Environment(), {}, on_terminal);
  ASSERT_FALSE(from_file.timed_out) << from_file.transcript;
  EXPECT_EQ(from_file.process.exit_code, 0);
  EXPECT_EQ(from_file.process.out, "imported 2 objects\n");
  ExpectBarsThenBlank(from_file.transcript, "\rimporting [                    ]   0%", kShare);

  TerminalStreams piped = on_terminal;
  // Piped input has no size to know beforehand, so the bar counts records instead.
  piped.input = "class,name\nHost,h3\n";
  TerminalResult from_pipe =
      RunOnTerminal(CAWVADMIN_PATH, {"object", "import", "demo"}, Environment(), {}, piped);
  ASSERT_FALSE(from_pipe.timed_out) << from_pipe.transcript;
  EXPECT_EQ(from_pipe.process.exit_code, 0);
  EXPECT_EQ(from_pipe.process.out, "imported 1 object\n");
  ExpectBarsThenBlank(from_pipe.transcript, "\rimporting: 0 records", kCount);

  // The error stands on a line of its own, after the bar is gone.
  TerminalResult failed = RunOnTerminal(
      CAWVADMIN_PATH, {"object", "import", "demo", WorkFile("bad.csv", "class,name\nNope,x\n")},
      Environment(), {}, on_terminal);
  ASSERT_FALSE(failed.timed_out) << failed.transcript;
  EXPECT_EQ(failed.process.exit_code, 1);
  EXPECT_EQ(failed.process.out, "");
  // The terminal turns the newline into a carriage return and a newline.
  const std::string kError = "cawvadmin: line 2: no class \"Nope\"\r\n";
  // Asserted before the subtraction, which would wrap around to a huge position for a shorter
  // transcript.
  ASSERT_GE(failed.transcript.size(), kError.size());
  std::size_t error_at = failed.transcript.size() - kError.size();
  EXPECT_EQ(failed.transcript.substr(error_at), kError);
  // What is left after cutting off the error must already end with the blanked line.
  ExpectBarsThenBlank(failed.transcript.substr(0, error_at),
                      "\rimporting [                    ]   0%", kShare);

  // h1 and h2 came from the file and h3 from the pipe; the failed import added nothing.
  EXPECT_EQ(StoredObjects("demo"),
            nlohmann::json({{"Host", "h1", 0, 0}, {"Host", "h2", 0, 0}, {"Host", "h3", 0, 0}}));
}

}  // namespace
}  // namespace cawv::test
