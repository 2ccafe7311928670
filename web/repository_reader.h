// Every read of the repository that cawvweb makes, in pages of rows after
// a key, so that a page costs what its rows cost and no listing is held
// whole. One reader per worker thread: the store is not shared between
// threads.
#ifndef CAWV_WEB_REPOSITORY_READER_H_
#define CAWV_WEB_REPOSITORY_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "admin_store.h"
#include "admin_types.h"

namespace cawv::web {

// The repository cannot be read now (a server down, a file gone); the
// message says why. Another try may succeed.
class RepositoryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The repository was read and refused the request: no such class, object
// or status text. The message is fit to show.
class RequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ObjectOrder { kName, kSeverity, kUpdated };

// Where a page of objects starts: after the object with this key, in the
// page's order. `value` is the sort value besides class and name: the
// severity in decimal or the update time ("" when never updated).
struct ObjectKey {
  std::string value;
  std::string class_name;
  std::string name;
};

struct ObjectPageResult {
  std::vector<ObjectInfo> objects;
  bool more = false;  // rows follow the last one
};

// A page of an object's history, its entries numbered from 0, the oldest.
struct HistoryPageResult {
  std::vector<HistoryEntry> entries;
  std::int64_t last_number = 0;  // of entries.back(): where the next page starts
  bool more = false;
};

// Where a page of changes starts, newest first: after the `seen`th change
// of this object at this time, counted from the newest.
struct ChangeKey {
  std::string at;
  std::string class_name;
  std::string name;
  std::int64_t seen = 1;
};

struct ChangePageResult {
  std::vector<ChangeEntry> changes;
  bool more = false;
  ChangeKey next;  // of the last change, when there are more
};

// What /metrics and the summary show of the repository as a whole.
struct RepositoryFigures {
  std::vector<ClassCounts> classes;
  std::optional<std::string> last_change;  // "YYYY-MM-DDTHH:MM:SSZ"; none: no change yet
  std::int64_t history_rows = 0;
};

class RepositoryReader {
 public:
  RepositoryReader(std::string home, std::string name);
  ~RepositoryReader();
  RepositoryReader(const RepositoryReader&) = delete;
  RepositoryReader& operator=(const RepositoryReader&) = delete;

  // Every method throws RepositoryUnavailable or RequestRefused.

  // Opens the repository once: an error of the start, saying why.
  void Open();

  // Objects that pass `filter`, in `order` (ties by class and name), after
  // `after` when given, at most `limit` of them.
  ObjectPageResult ObjectPage(const ObjectFilter& filter, ObjectOrder order, bool descending,
                              const std::optional<ObjectKey>& after, std::size_t limit);
  ObjectInfo Object(const std::string& class_name, const std::string& name);
  // The history of one object: newest first before the entry numbered
  // `before` (none: from the newest), or oldest first from `from`.
  HistoryPageResult HistoryPage(const std::string& class_name, const std::string& name,
                                std::optional<std::int64_t> before, std::size_t limit);
  HistoryPageResult HistoryOldestFirst(const std::string& class_name, const std::string& name,
                                       std::int64_t from, std::size_t limit);
  // Changes that pass `filter` (its limit unused), newest first, after
  // `after`.
  ChangePageResult ChangesPage(const ChangeFilter& filter, const std::optional<ChangeKey>& after,
                               std::size_t limit);
  // Of every class, or of one.
  std::vector<ClassCounts> Summary(const std::optional<std::string>& class_name = std::nullopt);
  // The time of the newest change, none when there is none.
  std::optional<std::string> LastChange();
  RepositoryFigures Metrics();
  // Whether the repository can be read now, reopened to find out: a file
  // that went or a server that stopped answering shows here.
  bool Health();

  const std::string& name() const { return name_; }

 private:
  AdminStore& Store();
  // Runs `read` on the store; when it fails, runs it once more on a fresh
  // open, which tells a refusal from a connection lost since the last read
  // and from a repository that cannot be read now. `read` must start
  // afresh each time.
  template <typename Read>
  auto Guarded(Read read) -> decltype(read(std::declval<AdminStore&>()));
  // Whether the open store still reads: a failure was then a refusal.
  bool StoreAnswers();

  std::string home_;
  std::string name_;
  std::unique_ptr<AdminStore> store_;
};

// The sort value of `object` in `order`, as ObjectKey holds it.
std::string SortValue(const ObjectInfo& object, ObjectOrder order);

}  // namespace cawv::web

#endif  // CAWV_WEB_REPOSITORY_READER_H_
