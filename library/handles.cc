/*
 * Adds objects under one lock, held across both the conflict test and the insertion, so no rival
 * can slip in between.
 */
#include "handles.h"

#include <limits>
#include <new>

namespace cawv {

TNGWV_HANDLE HandleTable::Add(HandleObject object,
                              const std::function<bool(const HandleObject&)>& conflicts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (conflicts) {
    for (const auto& [handle, live] : live_) {
      if (conflicts(live)) return 0;
    }
  }
  // The counter is wider than a handle, so it can pass the largest one without wrapping.
  if (next_ > std::numeric_limits<TNGWV_HANDLE>::max()) throw std::bad_alloc();
  auto handle = static_cast<TNGWV_HANDLE>(next_);
  live_.emplace(handle, std::move(object));
  ++next_;
  return handle;
}

void HandleTable::Reset() {
  // Declared outside the lock's block, so the objects are destroyed after the mutex is free.
  std::map<TNGWV_HANDLE, HandleObject> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(live_);
    next_ = 1;
  }
}

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

}  // namespace cawv
