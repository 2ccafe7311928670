// Runs a program with a pseudo-terminal as its controlling terminal and
// standard input, answering its prompts as a user at the keyboard would.
#ifndef CAWV_TESTS_ADMIN_TERMINAL_SESSION_H_
#define CAWV_TESTS_ADMIN_TERMINAL_SESSION_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace cawv::test {

// Once `prompt` has appeared on the terminal, `answer` and Enter are typed
// (`answer` alone without `enter`), or the program is sent `signal` instead
// when that is not 0.
struct Exchange {
  Exchange(std::string shown, std::string typed, int sent = 0, bool with_enter = true)
      : prompt(std::move(shown)), answer(std::move(typed)), signal(sent), enter(with_enter) {}

  std::string prompt;
  std::string answer;
  int signal = 0;
  bool enter = true;
};

struct TerminalResult {
  ProcessResult process;         // the standard streams that were pipes, not the terminal
  std::string transcript;        // everything the terminal showed
  bool echo_after = false;       // whether the terminal echoes again once the program ended
  bool canonical_after = false;  // whether it reads whole lines again
  bool timed_out = false;        // a prompt did not come, or the program did not end
};

// Where the program's standard streams go besides the terminal it controls.
struct TerminalStreams {
  // Standard error on the terminal, in the transcript, rather than a pipe.
  bool error_on_terminal = false;
  // Standard output on the terminal likewise, for what a program shows only
  // to a terminal; process.out stays empty then.
  bool output_on_terminal = false;
  // The terminal's window size as rows and columns, as TIOCGWINSZ reports
  // it; without it the terminal has none (0 by 0).
  std::optional<std::pair<int, int>> window;
  // Standard input from a pipe holding these bytes (a few KiB at most, as
  // they are written before the terminal is read), rather than the terminal.
  std::optional<std::string> input;
};

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<Exchange>& exchanges,
                             const TerminalStreams& streams = {});

}  // namespace cawv::test

#endif  // CAWV_TESTS_ADMIN_TERMINAL_SESSION_H_
