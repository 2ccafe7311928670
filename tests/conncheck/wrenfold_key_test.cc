// The wait for a key at the end of a debug run, on a terminal: one key ends
// it, not a whole line, and the terminal reads whole lines again afterwards,
// also when a signal ends the wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/terminal_session.h"

namespace cawv::test {
namespace {

const char kPrompt[] = "Press any key to continue";

TEST(WrenfoldKeyTest, OneKeyEndsTheWaitOnATerminal) {
  TempDir dir;
  struct KeyCase {
    const char* name;
    Exchange exchange;
    int exit_code;
    int signal;
  };
  const KeyCase cases[] = {
      {"a key without Enter", Exchange(kPrompt, "x", 0, false), 1, 0},
      {"Enter alone", Exchange(kPrompt, ""), 1, 0},
      {"interrupted", Exchange(kPrompt, "", SIGINT), -1, SIGINT},
      {"terminated", Exchange(kPrompt, "", SIGTERM), -1, SIGTERM},
  };
  TerminalStreams on_terminal;
  on_terminal.output_on_terminal = true;
  on_terminal.error_on_terminal = true;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No repository of that name: the sign-on fails, and debug mode waits.
    TerminalResult result =
        RunOnTerminal(WRENFOLD_PATH, {"nope", "alice", "pw", "/debug"},
                      {{"CAWVAPI_HOME", dir.Join("home")}}, {c.exchange}, on_terminal);
    ASSERT_FALSE(result.timed_out) << result.transcript;
    if (c.signal == 0) {
      EXPECT_EQ(result.process.exit_code, c.exit_code);
    } else {
      EXPECT_EQ(result.process.term_signal, c.signal);
    }
    EXPECT_TRUE(result.canonical_after);
    EXPECT_TRUE(result.echo_after);
    EXPECT_NE(result.transcript.find(kPrompt), std::string::npos) << result.transcript;
  }
}

}  // namespace
}  // namespace cawv::test
