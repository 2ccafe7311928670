// Runs the real cawvsend with nothing of the caller's environment but a
// private repository directory and a call journal, and, unless a test asks
// for real pauses, the preload object that shortens and records them
// (tests/support/pause_shim.cc).
#ifndef CAWV_TESTS_SENDER_SENDER_RUNNER_H_
#define CAWV_TESTS_SENDER_SENDER_RUNNER_H_

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {

class SenderHome {
 public:
  SenderHome() { std::filesystem::create_directory(repositories()); }
  const TempDir& dir() const { return dir_; }
  std::string repositories() const { return dir_.Join("repositories"); }  // CAWVAPI_HOME
  std::string journal() const { return dir_.Join("journal.log"); }        // CAWVAPI_JOURNAL
  std::string pauses() const { return dir_.Join("pauses.log"); }          // CAWV_TEST_PAUSES
  // Writes `text` to the scratch file `name` and returns its path.
  std::string File(const std::string& name, const std::string& text) const {
    std::string path = dir_.Join(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  TempDir dir_;
};

// The request of a run: CAWVAPI_HOME, CAWVAPI_JOURNAL, the pause shim, and
// `env` on top.
inline ProcessOptions SenderRequest(const SenderHome& home, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {},
                                    std::optional<std::string> input = std::nullopt) {
  ProcessOptions request;
  request.program = CAWVSEND_PATH;
  request.args = args;
  request.env = env;
  request.env["CAWVAPI_HOME"] = home.repositories();
  request.env["CAWVAPI_JOURNAL"] = home.journal();
  // A sanitizer's runtime must be the first object loaded.
  std::string before = PRELOAD_BEFORE_SHIM;
  request.env["LD_PRELOAD"] = before.empty() ? PAUSE_SHIM_PATH : before + ":" + PAUSE_SHIM_PATH;
  request.env["CAWV_TEST_PAUSES"] = home.pauses();
  request.stdin_data = std::move(input);
  request.cwd = home.dir().path();
  request.argv0 = "cawvsend";
  return request;
}

inline ProcessResult RunSender(const SenderHome& home, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env = {},
                               std::optional<std::string> input = std::nullopt) {
  return RunProcess(SenderRequest(home, args, env, std::move(input)));
}

// The lines of a file, which is then removed; none when there is none.
inline std::vector<std::string> TakeLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(path);
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace cawv::test

#endif  // CAWV_TESTS_SENDER_SENDER_RUNNER_H_
