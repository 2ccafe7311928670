// Runs the real cawvadmin against a scratch repository directory, and checks
// a script of commands step by step.
#ifndef CAWV_TESTS_ADMIN_ADMIN_RUNNER_H_
#define CAWV_TESTS_ADMIN_ADMIN_RUNNER_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expected_text.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {

// The cheapest password hash, so that the tests stay quick.
inline const std::vector<std::string> kCheapCost = {"--ops", "1", "--memory-mib", "1"};

// Stands in an expected output for a duration that the tool measured:
// "21 ms" or "1.4 s".
inline const std::string kMeasured = "<measured>";
// The same in JSON: seconds.
inline const std::string kSeconds = "<seconds>";

// What `create` with kCheapCost writes.
inline std::string CreatedText(const std::string& name, const std::string& path) {
  return "created repository " + name + " (" + path + ")\none sign-on takes about " + kMeasured +
         " at this cost (1 pass, 1 MiB)\n";
}

// One command of a script and what it must write and return.
struct Step {
  Step(std::vector<std::string> command, std::optional<std::string> standard_input, int code,
       std::string expected_out, std::string expected_err = "",
       std::optional<std::string> store_error_part = {})
      : args(std::move(command)),
        input(std::move(standard_input)),
        exit_code(code),
        out(std::move(expected_out)),
        err(std::move(expected_err)),
        store_error(std::move(store_error_part)) {}

  std::vector<std::string> args;
  std::optional<std::string> input;  // none: standard input is /dev/null
  int exit_code;
  std::string out;  // exactly, but for kMeasured and kSeconds
  // Compared exactly, except when store_error is set: then err must be one
  // line "cawvadmin: ..." that contains store_error, since the wording of
  // the store's messages is the store's own.
  std::string err;
  std::optional<std::string> store_error;
};

class AdminTest : public testing::Test {
 protected:
  // The repository directory; CAWVAPI_HOME points here and HOME elsewhere.
  std::string home() const { return work_.Join("repositories"); }
  std::string RepositoryFile(const std::string& name) const { return home() + "/" + name + ".db"; }

  ProcessResult Admin(const std::vector<std::string>& args,
                      const std::optional<std::string>& input = std::nullopt) const;
  // As Admin, in a session of its own, so that it has no controlling terminal
  // even when the tests run from one.
  ProcessResult AdminWithoutTerminal(const std::vector<std::string>& args,
                                     const std::optional<std::string>& input) const;
  // The environment of a run: nothing inherited.
  virtual std::map<std::string, std::string> Environment() const;

  // A repository with the cheap cost; fails the test if it cannot be made.
  void CreateRepository(const std::string& name) const;

  void RunSteps(const std::vector<Step>& steps) const;
  // Checks one finished run against step.
  static void ExpectResult(const Step& step, const ProcessResult& result);

  // Writes `content` to a file of that name in the work directory; returns
  // its path.
  std::string WorkFile(const std::string& name, const std::string& content) const;

  // The objects of a repository as [class, name, severity, status_no], in
  // the order of `object list`; fails the test if they cannot be listed.
  nlohmann::json StoredObjects(const std::string& repository) const;

  // Every file below the work directory that contains text.
  std::vector<std::string> FilesContaining(const std::string& text) const;

 private:
  TempDir work_;
};

// The arguments as a shell would show them, for traces.
std::string Describe(const std::vector<std::string>& args);

}  // namespace cawv::test

#endif  // CAWV_TESTS_ADMIN_ADMIN_RUNNER_H_
