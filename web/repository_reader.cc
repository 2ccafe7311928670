// The one file of cawvweb that calls the store. Pages are made here with
// the store's listings as they are: the rows up to the key are visited and
// skipped, no more than one page kept, and where the page's order is the
// listing's own the visit ends once the page is full.
#include "repository_reader.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <queue>
#include <tuple>
#include <utility>

#include "errors.h"

namespace cawv::web {
namespace {

// Thrown by a visitor that has what it needs, to end a listing early; the
// store's transaction and cursor go with the unwinding. Not an exception of
// the store's, so that Guarded never takes it for a failure.
struct StopVisiting {};

// Orders objects by (sort value, class, name), descending when asked.
class ObjectLess {
 public:
  ObjectLess(ObjectOrder order, bool descending) : order_(order), descending_(descending) {}

  bool operator()(const ObjectInfo& a, const ObjectInfo& b) const {
    int c = Compare(a, b.class_name, b.name, SortValueOf(b));
    return descending_ ? c > 0 : c < 0;
  }
  // Whether `object` comes after `key`.
  bool After(const ObjectInfo& object, const ObjectKey& key) const {
    int c = Compare(object, key.class_name, key.name, key.value);
    return descending_ ? c < 0 : c > 0;
  }

 private:
  std::string SortValueOf(const ObjectInfo& object) const { return SortValue(object, order_); }

  int Compare(const ObjectInfo& a, const std::string& class_name, const std::string& name,
              const std::string& value) const {
    if (order_ == ObjectOrder::kSeverity) {
      // Decimal text, checked when the key was read (query.cc).
      std::int64_t other = std::strtoll(value.c_str(), nullptr, 10);
      if (a.severity != other) return a.severity < other ? -1 : 1;
    } else if (order_ == ObjectOrder::kUpdated) {
      if (int c = a.updated_at.compare(value); c != 0) return c;
    }
    if (int c = a.class_name.compare(class_name); c != 0) return c;
    return a.name.compare(name);
  }

  ObjectOrder order_;
  bool descending_;
};

}  // namespace

std::string SortValue(const ObjectInfo& object, ObjectOrder order) {
  switch (order) {
    case ObjectOrder::kSeverity:
      return std::to_string(object.severity);
    case ObjectOrder::kUpdated:
      return object.updated_at;
    case ObjectOrder::kName:
      break;
  }
  return "";
}

RepositoryReader::RepositoryReader(std::string home, std::string name)
    : home_(std::move(home)), name_(std::move(name)) {}

RepositoryReader::~RepositoryReader() = default;

AdminStore& RepositoryReader::Store() {
  if (!store_) {
    try {
      store_ = OpenAdminStore(home_, name_);
    } catch (const RepositoryError& error) {
      throw RepositoryUnavailable(error.what());
    }
  }
  return *store_;
}

bool RepositoryReader::StoreAnswers() {
  try {
    store_->ListClasses();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename Read>
auto RepositoryReader::Guarded(Read read) -> decltype(read(std::declval<AdminStore&>())) {
  try {
    return read(Store());
  } catch (const RepositoryUnavailable&) {
    throw;
  } catch (const RepositoryError& error) {
    // A refusal, when the store still answers; else a connection lost
    // since the last read, and the read goes once more on a fresh open
    // (it only reads).
    if (StoreAnswers()) throw RequestRefused(error.what());
    store_.reset();
  }
  AdminStore& fresh = Store();
  try {
    return read(fresh);
  } catch (const RepositoryError& error) {
    if (StoreAnswers()) throw RequestRefused(error.what());
    store_.reset();
    throw RepositoryUnavailable(error.what());
  }
}

void RepositoryReader::Open() {
  Guarded([](AdminStore& store) { return store.Info(); });
}

ObjectPageResult RepositoryReader::ObjectPage(const ObjectFilter& filter, ObjectOrder order,
                                              bool descending,
                                              const std::optional<ObjectKey>& after,
                                              std::size_t limit) {
  ObjectLess less(order, descending);
  // The first limit + 1 after the key, the last of them on top.
  std::priority_queue<ObjectInfo, std::vector<ObjectInfo>, ObjectLess> first(less);
  // The store lists by class and name: in that order the first limit + 1
  // after the key end the visit.
  bool store_order = order == ObjectOrder::kName && !descending;
  Guarded([&](AdminStore& store) {
    first = decltype(first)(less);  // a read again starts afresh
    try {
      store.VisitObjects(filter, [&](const ObjectInfo& object) {
        if (after && !less.After(object, *after)) return;
        if (first.size() <= limit) {
          first.push(object);
          if (store_order && first.size() > limit) throw StopVisiting{};
        } else if (less(object, first.top())) {
          first.pop();
          first.push(object);
        }
      });
    } catch (const StopVisiting&) {
    }
    return 0;
  });
  ObjectPageResult page;
  page.more = first.size() > limit;
  if (page.more) first.pop();
  page.objects.resize(first.size());
  for (std::size_t i = first.size(); i > 0; --i) {
    page.objects[i - 1] = first.top();
    first.pop();
  }
  return page;
}

ObjectInfo RepositoryReader::Object(const std::string& class_name, const std::string& name) {
  return Guarded([&](AdminStore& store) { return store.GetObject(class_name, name); });
}

HistoryPageResult RepositoryReader::HistoryPage(const std::string& class_name,
                                                const std::string& name,
                                                std::optional<std::int64_t> before,
                                                std::size_t limit) {
  // The newest limit + 1 before the key, with their numbers, oldest first
  // as visited.
  std::deque<std::pair<std::int64_t, HistoryEntry>> last;
  std::int64_t number = 0;
  Guarded([&](AdminStore& store) {
    last.clear();
    number = 0;
    // Whether the object exists: its history alone would not say.
    store.GetObject(class_name, name);
    store.VisitHistory(class_name, name, [&](const HistoryEntry& entry) {
      if (!before || number < *before) {
        last.emplace_back(number, entry);
        if (last.size() > limit + 1) last.pop_front();
      }
      ++number;
    });
    return 0;
  });
  HistoryPageResult page;
  page.more = last.size() > limit;
  if (page.more) last.pop_front();
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    page.entries.push_back(std::move(it->second));
    page.last_number = it->first;
  }
  return page;
}

HistoryPageResult RepositoryReader::HistoryOldestFirst(const std::string& class_name,
                                                       const std::string& name, std::int64_t from,
                                                       std::size_t limit) {
  HistoryPageResult page;
  std::int64_t number = 0;
  Guarded([&](AdminStore& store) {
    page = HistoryPageResult();
    number = 0;
    if (from == 0) store.GetObject(class_name, name);
    try {
      store.VisitHistory(class_name, name, [&](const HistoryEntry& entry) {
        if (number >= from) {
          if (page.entries.size() < limit) {
            page.entries.push_back(entry);
            page.last_number = number;
          } else {
            page.more = true;
            throw StopVisiting{};
          }
        }
        ++number;
      });
    } catch (const StopVisiting&) {
    }
    return 0;
  });
  return page;
}

ChangePageResult RepositoryReader::ChangesPage(const ChangeFilter& filter,
                                               const std::optional<ChangeKey>& after,
                                               std::size_t limit) {
  ChangeFilter all = filter;
  all.limit = 0;
  ChangePageResult page;
  // Until the key is passed: how many of its object at its time were seen.
  bool passed = !after;
  std::int64_t seen = 0;
  Guarded([&](AdminStore& store) {
    page = ChangePageResult();
    passed = !after;
    seen = 0;
    try {
      store.VisitChanges(all, [&](const ChangeEntry& change) {
        if (!passed) {
          if (change.at < after->at) {
            passed = true;  // the key's change is gone; the older ones follow
          } else {
            if (change.at == after->at && change.class_name == after->class_name &&
                change.object_name == after->name && ++seen == after->seen) {
              passed = true;
            }
            return;
          }
        }
        if (page.changes.size() < limit) {
          page.changes.push_back(change);
        } else {
          page.more = true;
          throw StopVisiting{};
        }
      });
    } catch (const StopVisiting&) {
    }
    return 0;
  });
  if (page.more) {
    const ChangeEntry& last = page.changes.back();
    page.next = ChangeKey{last.at, last.class_name, last.object_name, 0};
    if (after && after->at == last.at && after->class_name == last.class_name &&
        after->name == last.object_name) {
      page.next.seen = after->seen;
    }
    for (const ChangeEntry& change : page.changes) {
      if (change.at == last.at && change.class_name == last.class_name &&
          change.object_name == last.object_name) {
        ++page.next.seen;
      }
    }
  }
  return page;
}

std::vector<ClassCounts> RepositoryReader::Summary(const std::optional<std::string>& class_name) {
  return Guarded([&class_name](AdminStore& store) {
    std::optional<std::string_view> one;
    if (class_name) one = *class_name;
    return store.CountBySeverity(one);
  });
}

std::optional<std::string> RepositoryReader::LastChange() {
  return Guarded([](AdminStore& store) {
    std::optional<std::string> at;
    ChangeFilter newest;
    newest.limit = 1;
    store.VisitChanges(newest, [&at](const ChangeEntry& change) { at = change.at; });
    return at;
  });
}

RepositoryFigures RepositoryReader::Metrics() {
  RepositoryFigures figures;
  figures.classes = Summary();
  figures.last_change = LastChange();
  figures.history_rows = Guarded([](AdminStore& store) { return store.Info().history_rows; });
  return figures;
}

bool RepositoryReader::Health() {
  store_.reset();
  try {
    Guarded([](AdminStore& store) { return store.ListClasses(); });
    return true;
  } catch (const RepositoryUnavailable&) {
    return false;
  } catch (const RequestRefused&) {
    return false;
  }
}

}  // namespace cawv::web
