// Several processes, each through the shared library, updating objects of
// their own at the same time: none of them may see 29.
#include <memory>
#include <string>
#include <vector>

#include "api_test_fixture.h"
#include "support/process.h"

namespace cawv::test {
namespace {

using ConcurrencyTest = ApiTest;

TEST_F(ConcurrencyTest, WritersOfDifferentObjectsAllSucceed) {
  constexpr int kProcesses = 6;
  constexpr int kUpdates = 25;
  {
    LocalRepository repo = MakeDemo();
    for (int i = 0; i < kProcesses; ++i) repo.AddObject("Host", "node" + std::to_string(i));
  }
  std::vector<std::unique_ptr<BackgroundProcess>> probes;
  for (int i = 0; i < kProcesses; ++i) {
    ProcessOptions run;
    run.program = CAWV_UPDATE_PROBE;
    run.args = {
        "demo", "alice", "secret", "Host", "node" + std::to_string(i), std::to_string(kUpdates)};
    run.env = {{"CAWVAPI_HOME", Home()}};
    probes.push_back(std::make_unique<BackgroundProcess>(run));
  }
  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE("probe " + std::to_string(i));
    ProcessResult result = probes[static_cast<std::size_t>(i)]->Wait();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  }
  // What the other processes wrote is there for a later opener.
  LocalRepository repo = LocalRepository::Open(RepositoryHome(), "demo");
  for (int i = 0; i < kProcesses; ++i) {
    std::string name = "node" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_EQ(repo.GetObject("Host", name).severity, kUpdates);
    std::vector<HistoryEntry> history = repo.History("Host", name);
    ASSERT_EQ(history.size(), static_cast<std::size_t>(kUpdates));
    for (int n = 0; n < kUpdates; ++n) {
      EXPECT_EQ(history[static_cast<std::size_t>(n)].severity, n + 1);
      EXPECT_EQ(history[static_cast<std::size_t>(n)].by, "alice");
    }
  }
}

}  // namespace
}  // namespace cawv::test
