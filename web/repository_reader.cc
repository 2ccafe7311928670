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

// The first `limit` rows that `visit_rows` hands over, and whether a
// further one came: `visit_rows` asks the store for limit + 1.
template <typename Row, typename VisitRows>
bool RepositoryReader::ReadPage(std::vector<Row>* rows, std::size_t limit, VisitRows visit_rows) {
  Guarded([&](AdminStore& store) {
    rows->clear();  // a read again starts afresh
    visit_rows(store, [rows](const Row& row) { rows->push_back(row); });
    return 0;
  });
  bool more = rows->size() > limit;
  if (more) rows->pop_back();
  return more;
}

ObjectPageResult RepositoryReader::ObjectPage(ObjectFilter filter, std::size_t limit) {
  filter.limit = static_cast<std::int64_t>(limit) + 1;
  ObjectPageResult page;
  page.more = ReadPage(&page.objects, limit, [&filter](AdminStore& store, const auto& add) {
    store.VisitObjects(filter, add);
  });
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
  // An object that does not exist is refused, whatever its history.
  page.more = ReadPage(&page.entries, limit, [&](AdminStore& store, const auto& add) {
    store.VisitHistory(class_name, name, options, add);
  });
  return page;
}

ChangePageResult RepositoryReader::ChangesPage(ChangeFilter filter, std::size_t limit) {
  filter.limit = static_cast<std::int64_t>(limit) + 1;
  ChangePageResult page;
  page.more = ReadPage(&page.changes, limit, [&filter](AdminStore& store, const auto& add) {
    store.VisitChanges(filter, add);
  });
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
