// The admin side of every store whose repository is a set of SQL tables
// (the local files and the server's schema cawv), written once over the
// SqlSession of its kind. A kind derives from it and adds what is its own:
// how it is made and opened, its users, its settings, its checks.
#ifndef CAWV_STORE_SQL_SQL_ADMIN_STORE_H_
#define CAWV_STORE_SQL_SQL_ADMIN_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "admin_store.h"
#include "admin_types.h"
#include "sql_session.h"

namespace cawv {

class SqlAdminStore : public AdminStore {
 public:
  SqlAdminStore(SqlAdminStore&&) noexcept;
  SqlAdminStore& operator=(SqlAdminStore&&) noexcept;
  ~SqlAdminStore() override;

  void AddClass(std::string_view class_name) override;
  std::int64_t RemoveClass(std::string_view class_name, bool force) override;
  std::vector<std::string> ListClasses() const override;

  void AddObject(std::string_view class_name, std::string_view object_name, std::int32_t severity,
                 std::int32_t status_no) override;
  ObjectInfo GetObject(std::string_view class_name, std::string_view object_name) const override;
  void VisitObjects(const ObjectFilter& filter,
                    const std::function<void(const ObjectInfo&)>& visit) const override;
  std::int64_t RemoveObject(std::string_view class_name, std::string_view object_name) override;
  ObjectInfo SetObject(std::string_view class_name, std::string_view object_name,
                       std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                       std::string_view by) override;
  std::vector<ClassCounts> CountBySeverity(
      std::optional<std::string_view> class_name) const override;
  void ForEachObject(std::optional<std::string_view> class_name,
                     const std::function<void(const ObjectRecord&)>& visit) const override;
  std::unique_ptr<Import> StartImport(bool create_classes) override;

  void VisitHistory(std::string_view class_name, std::string_view object_name,
                    const std::function<void(const HistoryEntry&)>& visit) const override;
  void VisitHistory(std::string_view class_name, std::string_view object_name,
                    const HistoryOptions& options,
                    const std::function<void(const HistoryEntry&)>& visit) const override;
  std::optional<std::string> LastChangeAt() const override;
  void VisitChanges(const ChangeFilter& filter,
                    const std::function<void(const ChangeEntry&)>& visit) const override;
  std::int64_t PruneHistoryBefore(UtcInstant before) override;
  std::int64_t PruneHistoryKeeping(std::int64_t keep) override;

  void AddStatusText(std::string_view text, std::int32_t number) override;
  void RemoveStatusText(std::string_view text, bool force) override;
  std::int32_t StatusNumber(std::string_view text) const override;
  std::vector<StatusText> ListStatusTexts() const override;

 protected:
  explicit SqlAdminStore(std::unique_ptr<SqlSession> session);

  const SqlSession& session() const { return *session_; }

  // Where the values before each change come from: kept with it (a
  // server, whose every change keeps them), kept or else those of the
  // change before it (a local file, whose older rows lack them), or only
  // the change before it (a local file of a layout that keeps none, and
  // no history of removed objects either).
  enum class ValuesBefore { kKept, kKeptOrPrevious, kPrevious };
  virtual ValuesBefore values_before() const { return ValuesBefore::kKept; }

  // Throws when a change needs a layout that the repository lacks now.
  virtual void RequireCurrentLayout() const {}
  // Runs first in the transaction of a prune.
  virtual void BeforePrune() const {}
  // Records an operator's change of the object `id` in its history and
  // writes it, as a tool's update does; in the transaction of SetObject.
  virtual void WriteObject(std::int64_t id, std::string_view class_name,
                           std::string_view object_name, std::optional<std::int32_t> severity,
                           std::optional<std::int32_t> status_no, std::string_view by) = 0;

  std::int64_t ClassId(std::string_view class_name) const;
  std::int64_t ObjectId(std::string_view class_name, std::string_view object_name) const;
  // Status number -> the first of its texts in byte order, as listings show.
  std::unordered_map<std::int32_t, std::string> StatusTextsByNumber() const;

 private:
  // The SQL of the value of `column` before the change `h`, as
  // values_before() says where it comes from (`kept`: its own column).
  std::string BeforeSql(const char* column, const char* kept) const;
  // The objects that pass `filter`, each handed over to be kept or copied.
  void ReadObjects(const ObjectFilter& filter, const std::function<void(ObjectInfo&)>& take) const;
  // One statement of ReadObjects: `conditions` (with their values in
  // `params` already), in the filter's order (within one class when
  // `one_class`), at most `limit` rows (0: all); returns how many it read.
  std::int64_t ReadObjectRows(const ObjectFilter& filter, bool one_class, SqlParams params,
                              std::vector<std::string> conditions, std::int64_t limit,
                              const std::function<void(ObjectInfo&)>& take) const;
  // Moves the history of the objects that `where` selects into
  // removed_history; returns how many rows it moved.
  std::int64_t KeepHistory(const char* where, std::int64_t id) const;

  class SqlImport;
  std::unique_ptr<SqlSession> session_;
};

}  // namespace cawv

#endif  // CAWV_STORE_SQL_SQL_ADMIN_STORE_H_
