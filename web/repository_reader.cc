// The one file of cawvweb that calls the store, opened for reading only.
// Every page is one call of the store in the listing's own order, asking
// for a row more than the page holds to know whether more follow, and
// found from the key of the last row shown, never by counting rows.
#include "repository_reader.h"

#include <sys/stat.h>

#include <utility>

#include "errors.h"
#include "names.h"

namespace cawv::web {

RepositoryReader::RepositoryReader(std::string home, std::string name)
    : home_(std::move(home)), name_(std::move(name)) {}

RepositoryReader::~RepositoryReader() = default;

AdminStore& RepositoryReader::Store() {
  if (!store_) {
    try {
      store_ = OpenAdminStoreForReading(home_, name_);
    } catch (const RepositoryError& error) {
      throw RepositoryUnavailable(error.what());
    }
    // The open chose a local file where one is there, else the server's
    // descriptor.
    struct stat file;
    if (!local_) local_ = lstat(RepositoryPath(home_, name_).c_str(), &file) == 0;
  }
  return *store_;
}

void RepositoryReader::AfterRead() {
  if (local_.value_or(false)) store_.reset();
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
  // Whichever way the read ends.
  struct Done {
    RepositoryReader* reader;
    ~Done() { reader->AfterRead(); }
  } done{this};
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

ObjectPageResult RepositoryReader::ObjectPage(ObjectFilter filter, std::size_t limit) {
  filter.limit = static_cast<std::int64_t>(limit) + 1;
  ObjectPageResult page;
  Guarded([&](AdminStore& store) {
    page.objects.clear();  // a read again starts afresh
    store.VisitObjects(filter,
                       [&page](const ObjectInfo& object) { page.objects.push_back(object); });
    return 0;
  });
  page.more = page.objects.size() > limit;
  if (page.more) page.objects.pop_back();
  return page;
}

ObjectInfo RepositoryReader::Object(const std::string& class_name, const std::string& name) {
  return Guarded([&](AdminStore& store) { return store.GetObject(class_name, name); });
}

HistoryPageResult RepositoryReader::HistoryPage(const std::string& class_name,
                                                const std::string& name, HistoryOptions options,
                                                std::size_t limit) {
  options.limit = static_cast<std::int64_t>(limit) + 1;
  HistoryPageResult page;
  Guarded([&](AdminStore& store) {
    page.entries.clear();
    // An object that does not exist is refused, whatever its history.
    store.VisitHistory(class_name, name, options,
                       [&page](const HistoryEntry& entry) { page.entries.push_back(entry); });
    return 0;
  });
  page.more = page.entries.size() > limit;
  if (page.more) page.entries.pop_back();
  return page;
}

ChangePageResult RepositoryReader::ChangesPage(ChangeFilter filter, std::size_t limit) {
  filter.limit = static_cast<std::int64_t>(limit) + 1;
  ChangePageResult page;
  Guarded([&](AdminStore& store) {
    page.changes.clear();
    store.VisitChanges(filter,
                       [&page](const ChangeEntry& change) { page.changes.push_back(change); });
    return 0;
  });
  page.more = page.changes.size() > limit;
  if (page.more) page.changes.pop_back();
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
  return Guarded([](AdminStore& store) { return store.LastChangeAt(); });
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
