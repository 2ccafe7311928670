/*
 * Collects timed pairs and boils them down to the figures that scripts read. RunPairs gathers the
 * raw times, Summarize takes the fixed costs off and reduces each series through SpreadOf, and
 * FormatSummary turns the result into text. Differences and ratios are formed inside a pair before
 * any median is taken, so diff_ms need not equal a_ms minus b_ms.
 */
#include "pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace cawv_bench {
namespace {

// The value at fraction p of the sorted values, between the closest ranks.
double Quantile(const std::vector<double>& sorted, double p) {
  // Needs at least one value, as size() - 1 would wrap on none. For 1, 2, 3, 4 and p = 0.25 the
  // rank is 0.75, which gives 1 + (2 - 1) * 0.75 = 1.75.
  double rank = p * static_cast<double>(sorted.size() - 1);
  auto low = static_cast<std::size_t>(std::floor(rank));
  // A single value has no upper neighbour, so high stays on it.
  std::size_t high = std::min(low + 1, sorted.size() - 1);
  double weight = rank - static_cast<double>(low);
  return sorted[low] + (sorted[high] - sorted[low]) * weight;
}

std::string Fixed(double value, int digits) {
  char text[64];  // a double with a fixed number of decimals
  int length = std::snprintf(text, sizeof text, "%.*f", digits, value);
  // snprintf returns the length the whole text needs, so 64 or more means it was cut short.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) {
    throw std::invalid_argument("a figure too large to print");
  }
  return text;
}

}  // namespace

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("no values");
  // Sorts the function's own copy; the caller's order stays.
  std::sort(values.begin(), values.end());
  Spread spread;
  spread.median = Quantile(values, 0.5);
  spread.q1 = Quantile(values, 0.25);
  spread.q3 = Quantile(values, 0.75);
  spread.min = values.front();
  spread.max = values.back();
  return spread;
}

PairSummary Summarize(const std::vector<PairTimes>& pairs, double a_less, double b_less) {
  if (pairs.empty()) throw std::invalid_argument("no pairs");
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratio;
  std::vector<double> diff;
  std::vector<double> share;
  std::size_t left_out = 0;
  for (const PairTimes& pair : pairs) {
    double a_ms = pair.a_ms - a_less;
    double b_ms = pair.b_ms - b_less;
    // A run on a busy machine can come in under the cost measured apart;
    // such a pair has no ratio and is left out, counted.
    if (!(a_ms > 0) || !(b_ms > 0)) {
      // The negated test also brings a NaN here, which a test for <= 0 would let through.
      ++left_out;
      continue;
    }
    a.push_back(a_ms);
    b.push_back(b_ms);
    ratio.push_back(a_ms / b_ms);
    diff.push_back(a_ms - b_ms);
    // For 12 and 3 the ratio is 4, the difference 9 and the share 0.75; a slower B makes the share
    // negative.
    share.push_back((a_ms - b_ms) / a_ms);
  }
  // The five vectors grow together, so testing one covers them all.
  if (a.empty()) {
    throw std::invalid_argument("no pair's times are above zero once the fixed cost is taken off");
  }
  PairSummary summary;
  summary.pairs = a.size();
  summary.left_out = left_out;
  summary.a_ms = SpreadOf(a).median;
  summary.b_ms = SpreadOf(b).median;
  summary.ratio = SpreadOf(ratio);
  summary.diff_ms = SpreadOf(diff).median;
  summary.share = SpreadOf(share).median;
  return summary;
}

std::vector<PairTimes> RunPairs(int warmup, int runs, const std::function<double(Side)>& run) {
  for (int i = 0; i < warmup; ++i) {
    run(Side::kA);
    run(Side::kB);
  }
  std::vector<PairTimes> pairs;
  for (int i = 0; i < runs; ++i) {
    PairTimes pair;
    // Separate statements fix the order, A before B. An exception from run ends the loop and loses
    // the pairs so far.
    pair.a_ms = run(Side::kA);
    pair.b_ms = run(Side::kB);
    pairs.push_back(pair);
  }
  return pairs;
}

std::string FormatSummary(const PairSummary& summary) {
  std::string text = "pairs=" + std::to_string(summary.pairs) + "\n";
  // Readers must take a missing left_out line as zero.
  if (summary.left_out > 0) text += "left_out=" + std::to_string(summary.left_out) + "\n";
  text += "a_ms=" + Fixed(summary.a_ms, 3) + "\n";
  text += "b_ms=" + Fixed(summary.b_ms, 3) + "\n";
  text += "ratio=" + Fixed(summary.ratio.median, 4) + "\n";
  text += "ratio_q1=" + Fixed(summary.ratio.q1, 4) + "\n";
  text += "ratio_q3=" + Fixed(summary.ratio.q3, 4) + "\n";
  text += "ratio_min=" + Fixed(summary.ratio.min, 4) + "\n";
  text += "ratio_max=" + Fixed(summary.ratio.max, 4) + "\n";
  text += "diff_ms=" + Fixed(summary.diff_ms, 3) + "\n";
  text += "share=" + Fixed(summary.share, 4) + "\n";
  return text;
}

}  // namespace cawv_bench
