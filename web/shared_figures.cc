/*
 * One background thread reads the repository, and Get hands out copies of what it read last,
 * waking it through a flag when they age. The mutex guards all that the two sides share and is
 * released during a reading, so Get can still answer. A failed reading clears the figures and
 * leaves its exception for Get to rethrow.
 */
#include "shared_figures.h"

#include <utility>

namespace cawv::web {

SharedFigures::SharedFigures(std::string home, std::string name, Clock::duration fresh_for)
    : home_(std::move(home)), name_(std::move(name)), fresh_for_(fresh_for) {
  reader_thread_ = std::thread([this] { ReadWhenAsked(); });
}

SharedFigures::~SharedFigures() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_all();
  reader_thread_.join();
}

RepositoryFigures SharedFigures::Get() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Clock::duration> age;
  if (figures_) age = Clock::now() - read_at_;
  if (age && *age < fresh_for_) return *figures_;
  if (!wanted_) {
    wanted_ = true;
    asked_.notify_one();
  }
  if (age && *age < 10 * fresh_for_) return *figures_;
  // The reading asked for, or the one under way, which began no earlier
  // than the figures there are.
  std::uint64_t seen = readings_;
  // The count moves on failure too, so a waiter is not left behind.
  read_.wait(lock, [&] { return readings_ > seen; });
  if (failure_) std::rethrow_exception(failure_);
  return *figures_;
}

void SharedFigures::ReadWhenAsked() {
  RepositoryReader reader(home_, name_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    lock.unlock();
    std::optional<RepositoryFigures> figures;
    std::exception_ptr failure;
    try {
      figures = reader.Metrics();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    figures_ = std::move(figures);
    failure_ = failure;
    read_at_ = Clock::now();
    // Cleared only now, so requests made during a reading share it.
    wanted_ = false;
    ++readings_;
    read_.notify_all();
  }
}

}  // namespace cawv::web
