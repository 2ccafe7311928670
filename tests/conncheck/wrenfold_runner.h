// Runs the real Wrenfold binary with nothing of the caller's environment but
// a private repository directory and a call journal, and checks a run.
#ifndef CAWV_TESTS_CONNCHECK_WRENFOLD_RUNNER_H_
#define CAWV_TESTS_CONNCHECK_WRENFOLD_RUNNER_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {

// The four usage lines, shown for fewer than two arguments.
inline const char kWrenfoldUsage[] =
    "Wrenfold checks the parameters passed from InstallShield are valid\n"
    "\n"
    "Usage Wrenfold Repository UserID Passwor\n"
    "Returns: 1 if Wrenfold could not connect to TNG repository\n"
    "         0 if Wrenfold connected successfully to TNG respository\n";

// The end of every run in debug mode, before the wait for a key.
inline std::string DebugEnd(int result) {
  return "Wrenfold returned " + std::to_string(result) + "\nPress any key to continue\n";
}

// Journal lines of the calls that every run makes the same way.
inline const char kKernelStarted[] = R"(TNGWV_Kernel_Start("Wrenfold", &0, 0) = 0 -> 1)";
inline const char kDisconnected[] = "TNGWV_Repository_Disconnect(&2) = 0 -> 0";

// How the journal shows the password argument.
inline const char kMasked[] = R"("***")";
inline const char kEmpty[] = R"("")";

// The journal line of the sign-on; `outcome` is what follows the arguments.
inline std::string SignOn(const std::string& repository, const std::string& user_id,
                          const char* password, const std::string& outcome) {
  return "TNGWV_Repository_ConnectAndSignOn(1, \"" + repository + "\", &0, \"" + user_id + "\", " +
         password + ") = " + outcome;
}

// The debug echo of the arguments, given as they should appear.
inline std::string Echo(const std::vector<std::string>& shown) {
  std::string echo;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    echo += "argv[" + std::to_string(i + 1) + "]=" + shown[i] + "\n";
  }
  return echo;
}

struct WrenfoldRun {
  ProcessResult process;
  std::string journal;  // the client library's call journal; empty if no call
};

// Runs Wrenfold with CAWVAPI_HOME set to `home` and CAWVAPI_FAULTS to
// `faults` (unset when empty).
inline WrenfoldRun RunWrenfold(const TempDir& home, const std::vector<std::string>& args,
                               const std::string& faults, std::optional<std::string> input) {
  ProcessOptions options;
  options.program = WRENFOLD_PATH;
  options.args = args;
  options.env["CAWVAPI_HOME"] = home.path();
  options.env["CAWVAPI_JOURNAL"] = home.Join("journal.log");
  if (!faults.empty()) options.env["CAWVAPI_FAULTS"] = faults;
  options.stdin_data = std::move(input);
  options.cwd = home.path();
  WrenfoldRun run;
  run.process = RunProcess(options);
  run.journal = ReadFile(home.Join("journal.log")).value_or("");
  // Each run starts a fresh journal, so that a table can reuse one home.
  std::remove(home.Join("journal.log").c_str());
  return run;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

// Standard output, standard error, exit code and journal, each exactly.
inline void ExpectRun(const WrenfoldRun& run, const std::string& out, int exit_code,
                      const std::vector<std::string>& journal) {
  EXPECT_EQ(run.process.out, out);
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.process.term_signal, 0);
  EXPECT_EQ(run.process.exit_code, exit_code);
  EXPECT_EQ(run.journal, JoinLines(journal));
}

}  // namespace cawv::test

#endif  // CAWV_TESTS_CONNCHECK_WRENFOLD_RUNNER_H_
