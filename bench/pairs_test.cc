// The pair runner's statistics and order in-process, with a scripted
// clock, and the cawv-pairs program as a process (no times compared).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pairs.h"

namespace cawv_bench {
namespace {

TEST(PairSpread, MedianQuartilesAndExtremes) {
  struct Case {
    std::vector<double> values;
    Spread want;
  };
  const Case cases[] = {
      {{5}, {5, 5, 5, 5, 5}},
      {{3, 1, 2}, {2, 1.5, 2.5, 1, 3}},
      {{4, 1, 3, 2}, {2.5, 1.75, 3.25, 1, 4}},
      {{9, 1, 1, 1, 1}, {1, 1, 1, 1, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    Spread got = SpreadOf(c.values);
    EXPECT_DOUBLE_EQ(got.median, c.want.median);
    EXPECT_DOUBLE_EQ(got.q1, c.want.q1);
    EXPECT_DOUBLE_EQ(got.q3, c.want.q3);
    EXPECT_DOUBLE_EQ(got.min, c.want.min);
    EXPECT_DOUBLE_EQ(got.max, c.want.max);
  }
  EXPECT_THROW(SpreadOf({}), std::invalid_argument);
}

TEST(PairSummary, TakesEveryFigurePairByPair) {
  // Each pair is A = 2 B, while the pairs' own times move a lot: the
  // per-pair ratio holds, whatever the medians of each side do.
  std::vector<PairTimes> pairs = {{10, 5}, {40, 20}, {20, 10}};
  PairSummary got = Summarize(pairs, 0, 0);
  EXPECT_EQ(got.pairs, 3u);
  EXPECT_DOUBLE_EQ(got.a_ms, 20);
  EXPECT_DOUBLE_EQ(got.b_ms, 10);
  EXPECT_DOUBLE_EQ(got.ratio.median, 2);
  EXPECT_DOUBLE_EQ(got.ratio.min, 2);
  EXPECT_DOUBLE_EQ(got.ratio.max, 2);
  EXPECT_DOUBLE_EQ(got.diff_ms, 10);
  EXPECT_DOUBLE_EQ(got.share, 0.5);

  // A fixed cost taken off each side before the ratio.
  got = Summarize({{11, 6}, {21, 11}, {41, 21}}, 1, 1);
  EXPECT_DOUBLE_EQ(got.a_ms, 20);
  EXPECT_DOUBLE_EQ(got.b_ms, 10);
  EXPECT_DOUBLE_EQ(got.ratio.median, 2);
  EXPECT_DOUBLE_EQ(got.ratio.max, 2);
}

TEST(PairSummary, RefusesWhatHasNoRatio) {
  struct Case {
    const char* name;
    std::vector<PairTimes> pairs;
    double a_less;
    double b_less;
  };
  const Case cases[] = {
      {"no pairs", {}, 0, 0},
      {"B of every pair not above its fixed cost", {{10, 2}, {10, 1}}, 0, 2},
      {"A not above its fixed cost", {{10, 5}}, 12, 0},
      {"a zero time", {{0, 5}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Summarize(c.pairs, c.a_less, c.b_less), std::invalid_argument);
  }
}

// One run under the cost measured apart (a busy machine) leaves its pair
// out rather than the whole comparison.
TEST(PairSummary, LeavesOutAPairWithNoRatio) {
  PairSummary got = Summarize({{10, 5}, {10, 2}, {12, 6}}, 0, 2);
  EXPECT_EQ(got.pairs, 2u);
  EXPECT_EQ(got.left_out, 1u);
  EXPECT_DOUBLE_EQ(got.ratio.median, (10.0 / 3 + 12.0 / 4) / 2);
  EXPECT_NE(FormatSummary(got).find("left_out=1\n"), std::string::npos);
}

TEST(RunPairs, AlternatesAfterTheWarmUpAndKeepsOnlyTimedRuns) {
  std::string order;
  int call = 0;
  std::vector<PairTimes> pairs = RunPairs(2, 3, [&](Side side) {
    order += side == Side::kA ? 'A' : 'B';
    return static_cast<double>(++call);
  });
  EXPECT_EQ(order, "ABABABABAB");
  ASSERT_EQ(pairs.size(), 3u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(pairs[i].a_ms, 5 + 2 * static_cast<double>(i));
    EXPECT_DOUBLE_EQ(pairs[i].b_ms, 6 + 2 * static_cast<double>(i));
  }
}

// A machine whose speed drifts by the same factor at every run, both ways:
// A truly costs twice B. Runs of one side back to back would put the drift
// on one side only; pairs keep the ratio.
TEST(RunPairs, KeepsTheRatioWhileTheMachineDrifts) {
  for (double drift : {1.02, 0.98}) {
    SCOPED_TRACE(drift);
    double speed = 1;
    PairSummary got = Summarize(RunPairs(5, 40,
                                         [&](Side side) {
                                           double ms = (side == Side::kA ? 20 : 10) * speed;
                                           speed *= drift;
                                           return ms;
                                         }),
                                0, 0);
    EXPECT_NEAR(got.ratio.median, 2, 0.05);
    EXPECT_NEAR(got.ratio.min, 2, 0.05);
    EXPECT_NEAR(got.ratio.max, 2, 0.05);
  }
}

// The program as a process: order, environment, prepare commands, files,
// exit codes and messages.
class PairsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cawv-pairs-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "kept " << dir_ << "\n";
    } else {
      std::filesystem::remove_all(dir_);
    }
  }
  // Runs cawv-pairs with ARGS (a shell word list) and returns its exit code.
  int Run(const std::string& args) {
    std::string command = std::string("'") + CAWV_PAIRS_BIN + "' " + args + " >'" + dir_ +
                          "/stdout' 2>'" + dir_ + "/stderr' </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(PairsProgram, RunsTheSidesInTurnWithTheirEnvironmentAndPrepare) {
  std::string log = dir_ + "/log";
  std::string args = "--out '" + dir_ + "/t' --runs 3 --warmup 1 --prepare-a 'printf p >>" + log +
                     "' --prepare-b 'printf q >>" + log + "' -- SIDE=A LOG='" + log +
                     "' sh -c 'printf $SIDE >>$LOG' --vs SIDE=B LOG='" + log +
                     "' sh -c 'printf $SIDE >>$LOG'";
  ASSERT_EQ(Run(args), 0) << Read("stderr");
  EXPECT_EQ(Read("log"), "pAqBpAqBpAqBpAqB");
  EXPECT_EQ(Read("stderr"), "");
  std::string times = Read("t.tsv");
  EXPECT_EQ(times.substr(0, times.find('\n')), "pair\ta_ms\tb_ms");
  EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 4);
  EXPECT_EQ(Read("stdout"), Read("t.txt"));
  EXPECT_EQ(Read("stdout").substr(0, 8), "pairs=3\n");
  for (const char* key : {"\na_ms=", "\nb_ms=", "\nratio=", "\nratio_q1=", "\nratio_q3=",
                          "\nratio_min=", "\nratio_max=", "\ndiff_ms=", "\nshare="}) {
    SCOPED_TRACE(key);
    EXPECT_NE(Read("stdout").find(key), std::string::npos);
  }
}

TEST_F(PairsProgram, StatsReadTheTimesAgainWithAFixedCostOff) {
  std::ofstream(dir_ + "/t.tsv") << "pair\ta_ms\tb_ms\n1\t11\t5\n2\t41\t20\n3\t21\t10\n";
  ASSERT_EQ(Run("--stats '" + dir_ + "/t.tsv' --a-less 1"), 0) << Read("stderr");
  EXPECT_EQ(Read("stdout"),
            "pairs=3\na_ms=20.000\nb_ms=10.000\nratio=2.0000\nratio_q1=2.0000\n"
            "ratio_q3=2.0000\nratio_min=2.0000\nratio_max=2.0000\ndiff_ms=10.000\n"
            "share=0.5000\n");
}

TEST_F(PairsProgram, FailuresAndCommandLinesNotUnderstood) {
  struct Case {
    const char* args;  // after --out
    int exit_code;
    const char* message;  // the first line of standard error
  };
  const Case cases[] = {
      {"--runs 2 -- sh -c 'exit 3' --vs true", 1,
       "cawv-pairs: exit 3 of sh -c exit 3 (--ignore-failure allows it)"},
      {"--runs 2 --ignore-failure -- sh -c 'exit 3' --vs true", 0, ""},
      {"--runs 2 -- true --vs ./no-such-program", 1, "cawv-pairs: cannot run ./no-such-program"},
      {"--runs 2 --prepare-b false -- true --vs true", 1,
       "cawv-pairs: the prepare command exited 1: false"},
      {"--runs 2 -- true true", 2, "cawv-pairs: no --vs between the two commands"},
      {"--runs 2 -- X=1 --vs true", 2, "cawv-pairs: no command A"},
      {"--runs 0 -- true --vs true", 2, "cawv-pairs: --runs wants a whole number from 1"},
      {"--a-less -1 -- true --vs true", 2,
       "cawv-pairs: --a-less wants a time in milliseconds, not -1"},
      {"--fast -- true --vs true", 2, "cawv-pairs: unknown option --fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run("--out '" + dir_ + "/t' --warmup 0 " + c.args), c.exit_code);
    std::string errors = Read("stderr");
    EXPECT_EQ(errors.substr(0, errors.find('\n')), c.message);
  }
  EXPECT_EQ(Run("-- true --vs true"), 2);
  EXPECT_EQ(Read("stderr").substr(0, Read("stderr").find('\n')), "cawv-pairs: --out is missing");
}

}  // namespace
}  // namespace cawv_bench
