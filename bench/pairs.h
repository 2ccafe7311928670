// Interleaved pairs: two commands timed alternately (A, B, A, B ...), so
// that a drift of the machine during the runs (a disk's fsync speed, a
// neighbour's load) falls on both sides alike, and each pair's ratio is
// taken between two runs made moments apart.
#ifndef CAWV_BENCH_PAIRS_H_
#define CAWV_BENCH_PAIRS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cawv_bench {

enum class Side { kA, kB };

struct PairTimes {
  double a_ms = 0;
  double b_ms = 0;
};

// Median, quartiles (linear interpolation between the closest ranks) and
// extremes of a set of values.
struct Spread {
  double median = 0;
  double q1 = 0;
  double q3 = 0;
  double min = 0;
  double max = 0;
};

struct PairSummary {
  std::size_t pairs = 0;     // those summed up
  std::size_t left_out = 0;  // with a time not above zero once the fixed cost is taken off
  double a_ms = 0;           // median of A's times, less a_less
  double b_ms = 0;           // median of B's times, less b_less
  Spread ratio;              // of the per-pair ratios A / B
  double diff_ms = 0;        // median of the per-pair differences A - B
  double share = 0;          // median of the per-pair (A - B) / A
};

// Throws std::invalid_argument for no values.
Spread SpreadOf(std::vector<double> values);

// Every figure is taken pair by pair, after taking a_less from each A and
// b_less from each B (a fixed cost measured apart, such as a password
// hash). A pair with a time that is not above zero then is left out, and
// counted; throws std::invalid_argument when no pair is left.
PairSummary Summarize(const std::vector<PairTimes>& pairs, double a_less, double b_less);

// Calls run(kA), run(kB) warmup times untimed, then runs times, keeping
// what each timed call returns (its time in milliseconds).
std::vector<PairTimes> RunPairs(int warmup, int runs, const std::function<double(Side)>& run);

// The key=value lines that scripts read.
std::string FormatSummary(const PairSummary& summary);

}  // namespace cawv_bench

#endif  // CAWV_BENCH_PAIRS_H_
