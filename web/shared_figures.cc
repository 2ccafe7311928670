#include "shared_figures.h"

namespace cawv::web {

RepositoryFigures SharedFigures::Get(RepositoryReader& reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (!figures_ || now - read_at_ >= fresh_for_) {
    figures_.reset();
    figures_ = reader.Metrics();
    // Fresh from when the reading ended: a slow one is not read again at
    // once by the callers that waited for it.
    read_at_ = std::chrono::steady_clock::now();
  }
  return *figures_;
}

}  // namespace cawv::web
