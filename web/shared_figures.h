// The figures of the repository as a whole that `/` and /metrics show:
// the counts per class and severity, the time of the last change and the
// number of history rows. On a repository of a million objects one reading
// of them takes a good part of a second, so that a wall of screens and a
// scraper asking at once would each pay it and hold every worker thread;
// they are read at most once in a short while, whoever asks.
#ifndef CAWV_WEB_SHARED_FIGURES_H_
#define CAWV_WEB_SHARED_FIGURES_H_

#include <chrono>
#include <mutex>
#include <optional>

#include "repository_reader.h"

namespace cawv::web {

class SharedFigures {
 public:
  explicit SharedFigures(std::chrono::steady_clock::duration fresh_for) : fresh_for_(fresh_for) {}

  // The figures read less than `fresh_for` ago, else those that `reader`
  // reads now; a caller that asks while another thread reads waits for
  // that thread's figures. Throws what the reader throws, and keeps
  // nothing then.
  RepositoryFigures Get(RepositoryReader& reader);

 private:
  const std::chrono::steady_clock::duration fresh_for_;
  std::mutex mutex_;  // held while the figures are read
  std::optional<RepositoryFigures> figures_;
  std::chrono::steady_clock::time_point read_at_;
};

}  // namespace cawv::web

#endif  // CAWV_WEB_SHARED_FIGURES_H_
