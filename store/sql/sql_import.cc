// A bulk import of new objects, the same for every SQL store.
#include <unordered_map>
#include <utility>

#include "admin_rules.h"
#include "errors.h"
#include "sql_admin_store.h"

namespace cawv {
namespace {

const SqlBulkTarget kObjects = {
    "cawv.objects", {"class_id", "name", "severity", "status_no"}, {"class_id", "name"}};

}  // namespace

// The objects go to the session's bulk load, in one transaction; the
// classes they name are looked up (or created) once each, with the load
// paused. An engine that finds an object that exists already only at the
// end names it by the line it came with, so that the import still fails at
// the first object (and so the line of the input) that is wrong.
class SqlAdminStore::SqlImport : public AdminStore::Import {
 public:
  SqlImport(const SqlAdminStore& store, bool create_classes)
      : store_(store),
        create_classes_(create_classes),
        find_class_(Prepare("cawv_import_find", "SELECT id FROM cawv.classes WHERE name = ?1")),
        add_class_(Prepare("cawv_import_class", "INSERT INTO cawv.classes (name) VALUES (?1)" +
                                                    store.session().SkipExisting("(name)") +
                                                    " RETURNING id")),
        transaction_(store.session(), SqlTransactionKind::kImport),
        load_(store.session().BulkLoad(kObjects, "cannot add the object")) {}

  void Add(const ObjectRecord& object, std::uint64_t line) override {
    CheckObjectName(object.name);
    std::int64_t class_id = ClassId(object.class_name);
    bool added = load_->Add(static_cast<std::int64_t>(line),
                            {class_id, SqlText(object.name), std::int64_t{object.severity},
                             std::int64_t{object.status_no}});
    if (!added) throw RepositoryError(ObjectExists(object.class_name, object.name));
    ++objects_added_;
  }

  void CheckAdded() override { Refuse(load_->FirstRefused(KeepRefused())); }

  void Commit() override {
    Refuse(load_->Finish(KeepRefused()));
    load_.reset();
    transaction_.Commit();
  }

  std::int64_t objects_added() const override { return objects_added_; }
  std::int64_t classes_created() const override { return classes_created_; }

 private:
  std::unique_ptr<SqlStatement> Prepare(const char* name, const std::string& sql) const {
    return store_.session().Prepare(name, sql, "cannot begin the import");
  }

  // Imports tend to come grouped by class, so the last class answers most
  // rows without a look-up at all.
  std::int64_t ClassId(std::string_view class_name) {
    if (last_class_id_ >= 0 && class_name == last_class_) return last_class_id_;
    std::int64_t id;
    auto known = class_ids_.find(std::string(class_name));
    if (known != class_ids_.end()) {
      id = known->second;
    } else {
      load_->Pause();
      id = FindOrCreateClass(class_name);
      class_ids_.emplace(class_name, id);
    }
    last_class_.assign(class_name);
    last_class_id_ = id;
    return id;
  }

  std::int64_t FindOrCreateClass(std::string_view class_name) {
    std::optional<std::int64_t> id;
    auto take_id = [&id](const SqlRow& row) { id = row.Int(0); };
    find_class_->Run({SqlText(class_name)}, "cannot read the classes", take_id);
    if (id) return *id;
    if (!create_classes_) throw RepositoryError(NoClass(class_name));
    CheckClassName(class_name);
    add_class_->Run({SqlText(class_name)}, "cannot add the class", take_id);
    if (!id) return store_.ClassId(class_name);  // another session's, just now
    ++classes_created_;
    return *id;
  }

  // Keeps the names of a refused row: its tag, then the columns of kObjects.
  SqlRowVisitor KeepRefused() {
    return [this](const SqlRow& row) {
      refused_class_id_ = row.Int(1);
      refused_name_ = row.Text(2);
    };
  }

  void Refuse(std::optional<std::int64_t> line) const {
    if (!line) return;
    std::string class_name;
    for (const auto& [name, id] : class_ids_) {
      if (id == refused_class_id_) class_name = name;
    }
    throw RecordError(static_cast<std::uint64_t>(*line), ObjectExists(class_name, refused_name_));
  }

  const SqlAdminStore& store_;
  bool create_classes_;
  // The statements go after the transaction has ended, which they outlive;
  // the load ends before it.
  std::unique_ptr<SqlStatement> find_class_;
  std::unique_ptr<SqlStatement> add_class_;
  SqlTransaction transaction_;
  std::unique_ptr<SqlBulkLoad> load_;
  std::unordered_map<std::string, std::int64_t> class_ids_;
  std::string last_class_;
  std::int64_t last_class_id_ = -1;
  std::int64_t objects_added_ = 0;
  std::int64_t classes_created_ = 0;
  std::int64_t refused_class_id_ = -1;
  std::string refused_name_;
};

std::unique_ptr<AdminStore::Import> SqlAdminStore::StartImport(bool create_classes) {
  RequireWritable();
  return std::make_unique<SqlImport>(*this, create_classes);
}

}  // namespace cawv
