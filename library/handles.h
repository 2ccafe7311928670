// The objects behind the handles of the client operations, and the table
// that maps handles to them. One counter for every kind, from 1, never
// reused, so that journals of the same run are the same every time.
#ifndef CAWV_LIBRARY_HANDLES_H_
#define CAWV_LIBRARY_HANDLES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cawvapi.h"
#include "store.h"

namespace cawv {

struct KernelContext {
  std::string name;  // empty for a context that a scripted call handed out
};

// Each object has its own lock, held for the length of one operation on it.
struct Connection {
  std::mutex mutex;
  std::unique_ptr<Store> store;
};

struct CriteriaSet {
  static constexpr std::size_t kCapacity = 16;
  std::mutex mutex;
  std::vector<std::string> names;  // "name equals" criteria, ANDed
};

struct PropertyList {
  static constexpr std::int32_t kMaxCapacity = 1024;
  std::mutex mutex;
  std::size_t capacity = 0;
  ObjectChanges values;
  std::size_t Count() const { return (values.severity ? 1u : 0u) + (values.status_no ? 1u : 0u); }
};

using HandleObject = std::variant<std::shared_ptr<KernelContext>, std::shared_ptr<Connection>,
                                  std::shared_ptr<CriteriaSet>, std::shared_ptr<PropertyList>>;

class HandleTable {
 public:
  // Hands out the next handle for `object`, unless `conflicts` holds for a
  // live object: then 0. Throws std::bad_alloc when memory or the 32-bit
  // numbers run out.
  TNGWV_HANDLE Add(HandleObject object,
                   const std::function<bool(const HandleObject&)>& conflicts = nullptr);

  // The live object of `handle` if it is of kind T, else null.
  template <class T>
  std::shared_ptr<T> Find(TNGWV_HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end()) return nullptr;
    const auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
    return object == nullptr ? nullptr : *object;
  }

  // Like Find, and forgets the handle. The object dies with the last user.
  template <class T>
  std::shared_ptr<T> Take(TNGWV_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end()) return nullptr;
    auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
    if (object == nullptr) return nullptr;
    std::shared_ptr<T> taken = std::move(*object);
    live_.erase(it);
    return taken;
  }

  // Releases every object and numbers from 1 again. For unit tests.
  void Reset();

 private:
  mutable std::mutex mutex_;
  std::map<TNGWV_HANDLE, HandleObject> live_;
  std::uint64_t next_ = 1;
};

// The one table of this process.
HandleTable& Handles();

}  // namespace cawv

#endif  // CAWV_LIBRARY_HANDLES_H_
