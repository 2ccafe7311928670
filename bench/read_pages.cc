// cawv-read-pages HOME REPOSITORY [ROUNDS]: what a status page's reads cost
// on one repository, opened for reading only: a page of 100 objects in each
// order, first and deep (after the object halfway through the listing),
// one object's history and the changes a page at a time, the time of the
// last change and the counts. Prints one line per read, "NAME MEDIAN_MS",
// the median of ROUNDS (default 5) runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin_store.h"

namespace {

using cawv::AdminStore;
using cawv::ObjectFilter;
using cawv::ObjectInfo;
using cawv::ObjectOrder;

int rounds = 5;

void Time(const char* name, const std::function<void()>& read) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    read();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s %.2f\n", name, ms[ms.size() / 2]);
  std::fflush(stdout);
}

// The key of the object halfway through the listing in `filter`'s order.
std::optional<cawv::ObjectKey> Halfway(const AdminStore& store, ObjectFilter filter,
                                       std::int64_t objects) {
  filter.limit = 0;
  std::int64_t at = 0;
  std::optional<cawv::ObjectKey> key;
  store.VisitObjects(filter, [&](const ObjectInfo& object) {
    if (at++ == objects / 2) key = cawv::KeyOf(object);
  });
  return key;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cawv-read-pages HOME REPOSITORY [ROUNDS]\n");
    return 2;
  }
  if (argc > 3) rounds = std::max(1, std::atoi(argv[3]));
  std::unique_ptr<AdminStore> store = cawv::OpenAdminStoreForReading(argv[1], argv[2]);
  std::int64_t objects = store->Info().objects;
  const std::pair<const char*, ObjectOrder> orders[] = {{"name", ObjectOrder::kName},
                                                        {"severity", ObjectOrder::kSeverity},
                                                        {"updated", ObjectOrder::kUpdated}};
  for (const auto& [name, order] : orders) {
    for (bool descending : {false, true}) {
      ObjectFilter filter;
      filter.order = order;
      filter.descending = descending;
      filter.limit = 100;
      std::string label = std::string("objects-") + name + (descending ? "-desc" : "");
      Time((label + "-page1").c_str(), [&] { store->ListObjects(filter); });
      filter.after = Halfway(*store, filter, objects);
      Time((label + "-deep").c_str(), [&] { store->ListObjects(filter); });
    }
  }
  // One object with a history: the first of the newest changes.
  std::vector<cawv::ChangeEntry> newest = store->Changes(cawv::ChangeFilter{{}, {}, 100, {}});
  if (!newest.empty()) {
    Time("changes-page1", [&] { store->Changes(cawv::ChangeFilter{{}, {}, 100, {}}); });
    cawv::ChangeFilter older{{}, {}, 100, cawv::KeyOf(newest.back())};
    Time("changes-page2", [&] { store->Changes(older); });
    cawv::HistoryOptions options;
    options.newest_first = true;
    options.limit = 100;
    const cawv::ChangeEntry& first = newest.front();
    if (!first.removed) {
      Time("history-page1", [&] {
        store->VisitHistory(first.class_name, first.object_name, options,
                            [](const cawv::HistoryEntry&) {});
      });
    }
  }
  Time("last-change", [&] { store->LastChangeAt(); });
  Time("info", [&] { store->Info(); });
  Time("counts", [&] { store->CountBySeverity(std::nullopt); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cawv-read-pages: %s\n", e.what());
    return 1;
  }
}
