// Every read of the repository that cawvweb makes, opened for reading
// only: each page one call of the store from the key of the row before
// it, so that a page costs what its rows cost, wherever it is in the
// listing, and no listing is held whole. One reader per worker thread: the
// store is not shared between threads.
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

struct ObjectPageResult {
  std::vector<ObjectInfo> objects;
  bool more = false;  // rows follow the last one
};

struct HistoryPageResult {
  std::vector<HistoryEntry> entries;
  bool more = false;
};

struct ChangePageResult {
  std::vector<ChangeEntry> changes;
  bool more = false;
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

  // Objects that pass `filter`, in its order, after its key when it has
  // one: at most `limit` of them (the filter's own limit unused).
  ObjectPageResult ObjectPage(ObjectFilter filter, std::size_t limit);
  ObjectInfo Object(const std::string& class_name, const std::string& name);
  // A page of one object's history in the order and after the entry that
  // `options` ask for (its limit unused).
  HistoryPageResult HistoryPage(const std::string& class_name, const std::string& name,
                                HistoryOptions options, std::size_t limit);
  // Changes that pass `filter`, newest first, older than its key when it
  // has one (its limit unused).
  ChangePageResult ChangesPage(ChangeFilter filter, std::size_t limit);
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
  template <typename Row, typename VisitRows>
  bool ReadPage(std::vector<Row>* rows, std::size_t limit, VisitRows visit_rows);
  // Whether the open store still reads: a failure was then a refusal.
  bool StoreAnswers();

  // After a read: a local file's store goes, so that the next read sees
  // the file as it stands then and no lock is held on it meanwhile.
  void AfterRead();

  std::string home_;
  std::string name_;
  std::unique_ptr<AdminStore> store_;
  // Known from the first open that succeeds: whether the repository is a
  // local file, opened anew for each read, or a server's, whose
  // connection is kept.
  std::optional<bool> local_;
};

}  // namespace cawv::web

#endif  // CAWV_WEB_REPOSITORY_READER_H_
