/*
 * Starts cawvadmin as a child process in a per-test scratch directory and compares its exit code
 * and output with what a script step expects. RunSteps passes each step to Admin and the finished
 * run to ExpectResult, which compares text literally unless the step's output holds a placeholder
 * for a measured time; MatchesMeasured then turns the expected text into a regular expression.
 * Both ways of starting the tool take their variables from the virtual Environment, so a derived
 * fixture can add its own and leave the running of commands as it is.
 */
#include "admin_runner.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace cawv::test {

std::map<std::string, std::string> AdminTest::Environment() const {
  return {{"CAWVAPI_HOME", home()}, {"HOME", work_.Join("home")}};
}

ProcessResult AdminTest::Admin(const std::vector<std::string>& args,
                               const std::optional<std::string>& input) const {
  ProcessOptions options;
  options.program = CAWVADMIN_PATH;
  options.args = args;
  options.env = Environment();
  options.stdin_data = input;
  options.cwd = work_.path();
  return RunProcess(options);
}

ProcessResult AdminTest::AdminWithoutTerminal(const std::vector<std::string>& args,
                                              const std::optional<std::string>& input) const {
  ProcessOptions options;
  options.program = SETSID_PATH;
  // setsid forks when it leads a process group and would then return at once; --wait makes it stay
  // and pass on the exit status, so exit_code is cawvadmin's own.
  options.args = {"--wait", CAWVADMIN_PATH};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = Environment();
  options.stdin_data = input;
  options.cwd = work_.path();
  return RunProcess(options);
}

void AdminTest::CreateRepository(const std::string& name) const {
  std::vector<std::string> args = {"create", name};
  args.insert(args.end(), kCheapCost.begin(), kCheapCost.end());
  ProcessResult result = Admin(args);
  // A fatal assertion leaves only this function; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Whether `out` is `expected` with a measured duration wherever that has
// kMeasured or kSeconds.
bool MatchesMeasured(const std::string& out, const std::string& expected) {
  const std::pair<const std::string*, const char*> kTokens[] = {
      {&kMeasured, "([0-9]+ ms|[0-9]+\\.[0-9] s)"},
      {&kSeconds, "[0-9][0-9.e+-]*"},
  };
  std::string pattern;
  std::size_t at = 0;
  while (at < expected.size()) {
    bool replaced = false;
    for (const auto& [token, replacement] : kTokens) {
      if (expected.compare(at, token->size(), *token) == 0) {
        pattern += replacement;
        at += token->size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    // Text outside the placeholders is literal: "(1 pass" goes into the pattern as "\(1 pass".
    if (std::strchr(".^$|()[]{}*+?\\", expected[at]) != nullptr) pattern += '\\';
    pattern += expected[at++];
  }
  return std::regex_match(out, std::regex(pattern));
}

void AdminTest::ExpectResult(const Step& step, const ProcessResult& result) {
  EXPECT_EQ(result.exit_code, step.exit_code);
  if (step.out.find(kMeasured) == std::string::npos &&
      step.out.find(kSeconds) == std::string::npos) {
    EXPECT_EQ(result.out, step.out);
  } else {
    EXPECT_TRUE(MatchesMeasured(result.out, step.out)) << result.out << "\nis not\n" << step.out;
  }
  if (!step.store_error) {
    EXPECT_EQ(result.err, step.err);
    return;
  }
  EXPECT_EQ(result.err.rfind("cawvadmin: ", 0), 0u) << result.err;
  // The first newline must be the last character, so err is one whole line. An empty err would
  // pass here, since npos equals 0 - 1, but the prefix check above has failed it.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find(*step.store_error), std::string::npos) << result.err;
}

void AdminTest::RunSteps(const std::vector<Step>& steps) const {
  for (const Step& step : steps) {
    SCOPED_TRACE(Describe(step.args));
    ExpectResult(step, Admin(step.args, step.input));
  }
}

std::string AdminTest::WorkFile(const std::string& name, const std::string& content) const {
  std::string path = work_.Join(name);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closing first flushes the buffer, so that a failed write shows in the stream's state below.
  file.close();
  EXPECT_TRUE(file) << path;
  return path;
}

nlohmann::json AdminTest::StoredObjects(const std::string& repository) const {
  ProcessResult listed = Admin({"--json", "object", "list", repository});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Starting as an array makes an empty repository give [] instead of null.
  nlohmann::json rows = nlohmann::json::array();
  // The output of a failed run need not be JSON, and parse would throw on it.
  if (listed.exit_code != 0) return rows;
  for (const nlohmann::json& object : nlohmann::json::parse(listed.out)) {
    rows.push_back({object["class"], object["name"], object["severity"], object["status_no"]});
  }
  return rows;
}

std::vector<std::string> AdminTest::FilesContaining(const std::string& text) const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_.path())) {
    if (!entry.is_regular_file()) continue;
    std::optional<std::string> content = ReadFile(entry.path().string());
    if (content && content->find(text) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string line = "cawvadmin";
  for (const std::string& arg : args) line += " '" + arg + "'";
  return line;
}

}  // namespace cawv::test
