// A bulk import of new objects, the same for every SQL store.
#include <unordered_map>
#include <utility>

#include "admin_rules.h"
#include "errors.h"
#include "sql_admin_store.h"

namespace cawv {

// One INSERT per object, prepared once, in one transaction. A bulk copy
// into a table of its own would be faster, but would find a name that
// exists only at the end, while an import must fail at the object (and so
// the line of the input) that is wrong. A refused object changes nothing
// and leaves the transaction going, so those before it stay.
class SqlAdminStore::SqlImport : public AdminStore::Import {
 public:
  SqlImport(const SqlAdminStore& store, bool create_classes)
      : store_(store),
        create_classes_(create_classes),
        find_class_(Prepare("cawv_import_find", "SELECT id FROM cawv.classes WHERE name = ?1")),
        add_class_(Prepare("cawv_import_class", "INSERT INTO cawv.classes (name) VALUES (?1)" +
                                                    store.session().SkipExisting("(name)") +
                                                    " RETURNING id")),
        add_object_(Prepare("cawv_import_object",
                            "INSERT INTO cawv.objects (class_id, name, severity, status_no)"
                            " VALUES (?1, ?2, ?3, ?4)" +
                                store.session().SkipExisting("(class_id, name)"))),
        transaction_(store.session(), SqlTransactionKind::kImport) {}

  void Add(const ObjectRecord& object) override {
    CheckObjectName(object.name);
    std::int64_t class_id = ClassId(object.class_name);
    std::int64_t added =
        add_object_->Run({class_id, SqlText(object.name), std::int64_t{object.severity},
                          std::int64_t{object.status_no}},
                         "cannot add the object");
    if (added == 0) throw RepositoryError(ObjectExists(object.class_name, object.name));
    ++objects_added_;
  }

  void Commit() override { transaction_.Commit(); }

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

  const SqlAdminStore& store_;
  bool create_classes_;
  // The statements go after the transaction has ended, which they outlive.
  std::unique_ptr<SqlStatement> find_class_;
  std::unique_ptr<SqlStatement> add_class_;
  std::unique_ptr<SqlStatement> add_object_;
  SqlTransaction transaction_;
  std::unordered_map<std::string, std::int64_t> class_ids_;
  std::string last_class_;
  std::int64_t last_class_id_ = -1;
  std::int64_t objects_added_ = 0;
  std::int64_t classes_created_ = 0;
};

std::unique_ptr<AdminStore::Import> SqlAdminStore::StartImport(bool create_classes) {
  RequireWritable();
  return std::make_unique<SqlImport>(*this, create_classes);
}

}  // namespace cawv
