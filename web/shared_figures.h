// The figures of the repository as a whole that `/` and /metrics show:
// the counts per class and severity, the time of the last change and the
// number of history rows. On a repository of a million objects one reading
// of them takes a good part of a second; were each request to read them,
// a wall of screens and a scraper asking at once would hold every worker
// thread, and the connections of a worker that reads would wait for it.
// So a thread of their own reads them, at most once in a short while, and
// the workers answer with the figures it read last.
#ifndef CAWV_WEB_SHARED_FIGURES_H_
#define CAWV_WEB_SHARED_FIGURES_H_

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "repository_reader.h"

namespace cawv::web {

class SharedFigures {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads repository `name` of `home` with a reader of its own.
  SharedFigures(std::string home, std::string name, Clock::duration fresh_for);
  ~SharedFigures();
  SharedFigures(const SharedFigures&) = delete;
  SharedFigures& operator=(const SharedFigures&) = delete;

  // Figures read less than `fresh_for` ago are given at once. Older ones
  // are given too while they are less than ten times that old, and a new
  // reading is asked for (a reading under load may take longer than
  // `fresh_for`); older still, or none, and the caller waits for the new
  // reading. Throws what that reading threw: a repository that cannot be
  // read shows no figures.
  RepositoryFigures Get();

 private:
  void ReadWhenAsked();

  const std::string home_;
  const std::string name_;
  const Clock::duration fresh_for_;
  std::mutex mutex_;
  std::condition_variable asked_;  // a reading is wanted, or the end
  std::condition_variable read_;   // a reading ended
  bool wanted_ = false;
  bool stopping_ = false;
  std::uint64_t readings_ = 0;  // ended, whether they succeeded or not
  std::optional<RepositoryFigures> figures_;
  Clock::time_point read_at_;
  std::exception_ptr failure_;  // of the last reading, when it failed
  std::thread reader_thread_;
};

}  // namespace cawv::web

#endif  // CAWV_WEB_SHARED_FIGURES_H_
