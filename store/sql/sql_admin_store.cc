// Classes, objects and status texts, as every SQL store keeps them.
#include "sql_admin_store.h"

#include <utility>

#include "admin_rules.h"
#include "errors.h"

namespace cawv {
namespace {

// Columns: class, name, severity, status_no, status text, updated_by,
// updated_at. Texts sort as bytes, whatever the database's collation.
constexpr const char* kObjectColumns =
    "SELECT c.name, o.name, o.severity, o.status_no,"
    " (SELECT t.text FROM cawv.status_texts t WHERE t.number = o.status_no"
    " ORDER BY t.text COLLATE \"C\" LIMIT 1),"
    " o.updated_by, o.updated_at FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id ";

// Into `info`, whose texts keep their room from row to row of a listing.
void ReadObject(const SqlRow& row, ObjectInfo* info) {
  // The indexes follow the column order of kObjectColumns, so a column added or moved there must
  // be matched here. Every field is written for each row, which lets one ObjectInfo serve a whole
  // listing without carrying a value over from the row before.
  info->class_name.assign(row.TextView(0));
  info->name.assign(row.TextView(1));
  info->severity = row.Int32(2);
  info->status_no = row.Int32(3);
  // The column is null when no status text has the object's number; the reset drops a text left by
  // the row before.
  if (row.IsNull(4)) {
    info->status_text.reset();
  } else {
    info->status_text.emplace(row.TextView(4));
  }
  info->updated_by.assign(row.TextView(5));
  info->updated_at.assign(row.TextView(6));
}

ObjectInfo ReadObject(const SqlRow& row) {
  ObjectInfo info;
  ReadObject(row, &info);
  return info;
}

// Both orders come straight from the indexes on class names and on
// (class, name), so any number of rows is read without a sort.
const char* NameOrder(bool one_class) {
  return one_class ? " ORDER BY o.name COLLATE \"C\""
                   : " ORDER BY c.name COLLATE \"C\", o.name COLLATE \"C\"";
}

// The ORDER BY of a listing. Texts sort as bytes; severity and updated_at
// have no index, which every update would have to keep, so those orders
// are sorted (only the rows of one page are kept while sorting).
std::string OrderOf(const ObjectFilter& filter, bool one_class) {
  // The direction goes on both names, so a descending listing is the exact reverse of the
  // ascending one, and the key comparisons in ReadObjects turn with it.
  if (filter.order == ObjectOrder::kName) {
    const char* direction = filter.descending ? " DESC" : "";
    std::string order = std::string(" ORDER BY o.name COLLATE \"C\"") + direction;
    if (!one_class)
      order = std::string(" ORDER BY c.name COLLATE \"C\"") + direction + ", o.name COLLATE \"C\"" +
              direction;
    return order;
  }
  // Here filter.descending turns the first column only; rows that tie on it stay in ascending
  // order of class and object name. Severities 3 and 1 in descending order give all of 3 from A to
  // Z, then all of 1 from A to Z. ReadObjects builds its key condition on this same order.
  std::string order = filter.order == ObjectOrder::kSeverity
                          ? " ORDER BY o.severity"
                          : " ORDER BY o.updated_at COLLATE \"C\"";
  if (filter.descending) order += " DESC";
  if (!one_class) order += ", c.name COLLATE \"C\"";
  return order + ", o.name COLLATE \"C\"";
}

}  // namespace

SqlAdminStore::SqlAdminStore(std::unique_ptr<SqlSession> session) : session_(std::move(session)) {}
SqlAdminStore::SqlAdminStore(SqlAdminStore&&) noexcept = default;
SqlAdminStore& SqlAdminStore::operator=(SqlAdminStore&&) noexcept = default;
SqlAdminStore::~SqlAdminStore() = default;

// Doubles as the check that the class exists: callers use the ID without testing it, since an
// unknown name ends in RepositoryError.
std::int64_t SqlAdminStore::ClassId(std::string_view class_name) const {
  std::optional<std::int64_t> id =
      session_->FirstInt("SELECT id FROM cawv.classes WHERE name = ?1", {SqlText(class_name)},
                         "cannot read the classes");
  if (!id) throw RepositoryError(NoClass(class_name));
  return *id;
}

// Looks up the class first, so an unknown class is reported as such and not as a missing object.
std::int64_t SqlAdminStore::ObjectId(std::string_view class_name,
                                     std::string_view object_name) const {
  std::int64_t class_id = ClassId(class_name);
  std::optional<std::int64_t> id =
      session_->FirstInt("SELECT id FROM cawv.objects WHERE class_id = ?1 AND name = ?2",
                         {class_id, SqlText(object_name)}, "cannot read the objects");
  if (!id) throw RepositoryError(NoObject(class_name, object_name));
  return *id;
}

std::unordered_map<std::int32_t, std::string> SqlAdminStore::StatusTextsByNumber() const {
  std::unordered_map<std::int32_t, std::string> texts;
  // Rows come by number and then by text, and emplace leaves an entry that is there already, so
  // the first text of a number wins: Down and Off both at 2 give Down. The subquery of
  // kObjectColumns picks by the same rule.
  session_->Query("SELECT number, text FROM cawv.status_texts ORDER BY number, text COLLATE \"C\"",
                  {}, "cannot list the status texts",
                  [&texts](const SqlRow& row) { texts.emplace(row.Int32(0), row.Text(1)); });
  return texts;
}

void SqlAdminStore::AddClass(std::string_view class_name) {
  RequireWritable();
  CheckClassName(class_name);
  // The insert itself finds a duplicate; there is no lookup before it that another writer could
  // slip in behind.
  SqlOutcome added = session_->TryExecute("INSERT INTO cawv.classes (name) VALUES (?1)",
                                          {SqlText(class_name)}, "cannot add the class");
  if (added != SqlOutcome::kDone) throw RepositoryError(ClassExists(class_name));
}

std::vector<std::string> SqlAdminStore::ListClasses() const {
  std::vector<std::string> classes;
  // CountBySeverity walks this list alongside its own rows, so both must stay in the same byte
  // order of names.
  session_->Query("SELECT name FROM cawv.classes ORDER BY name COLLATE \"C\"", {},
                  "cannot list the classes",
                  [&classes](const SqlRow& row) { classes.push_back(row.Text(0)); });
  return classes;
}

void SqlAdminStore::AddObject(std::string_view class_name, std::string_view object_name,
                              std::int32_t severity, std::int32_t status_no) {
  RequireWritable();
  CheckObjectName(object_name);
  std::int64_t class_id = ClassId(class_name);
  SqlOutcome added = session_->TryExecute(
      "INSERT INTO cawv.objects (class_id, name, severity, status_no) VALUES (?1, ?2, ?3, ?4)",
      {class_id, SqlText(object_name), std::int64_t{severity}, std::int64_t{status_no}},
      "cannot add the object");
  if (added == SqlOutcome::kDuplicate) {
    throw RepositoryError(ObjectExists(class_name, object_name));
  }
  // A class removed since it was looked up.
  if (added == SqlOutcome::kMissingParent) throw RepositoryError(NoClass(class_name));
}

ObjectInfo SqlAdminStore::GetObject(std::string_view class_name,
                                    std::string_view object_name) const {
  std::int64_t id = ObjectId(class_name, object_name);
  // The ID and the row are read by two statements, so the object can vanish between them; found
  // then stays empty and the caller gets the same refusal as for an unknown name.
  std::optional<ObjectInfo> found;
  session_->Query(std::string(kObjectColumns) + "WHERE o.id = ?1", {id}, "cannot read the object",
                  [&found](const SqlRow& row) { found = ReadObject(row); });
  if (!found) throw RepositoryError(NoObject(class_name, object_name));
  return std::move(*found);
}

void SqlAdminStore::VisitObjects(const ObjectFilter& filter,
                                 const std::function<void(const ObjectInfo&)>& visit) const {
  // The object handed to visit is reused for the next row, so a visitor that wants to keep it has
  // to copy it.
  ReadObjects(filter, [&visit](ObjectInfo& object) { visit(object); });
}

// Turns the filter into SQL conditions and then takes one of three ways: a page by name over all
// classes goes class by class, a listing without a key is one statement, and one with a key gets a
// further condition that skips everything up to the key. An unknown class or status text throws
// before take is called.
void SqlAdminStore::ReadObjects(const ObjectFilter& filter,
                                const std::function<void(ObjectInfo&)>& take) const {
  // Only fixed pieces of SQL are joined here; every value is bound.
  SqlParams params;
  std::vector<std::string> conditions;
  if (filter.class_name)
    conditions.push_back("o.class_id = " + params.Add(ClassId(*filter.class_name)));
  if (filter.status_text) {
    // Compares by number, so an object with that number passes even if the listing shows another
    // text for it: with Down and Off both at 2, asking for Off also yields objects shown as Down.
    conditions.push_back("o.status_no = " +
                         params.Add(std::int64_t{StatusNumber(*filter.status_text)}));
  }
  if (filter.updated_since) {
    conditions.push_back("o.updated_at <> '' AND o.updated_at >= " +
                         session_->Instant(*filter.updated_since, &params));
  }
  if (filter.name_glob) {
    std::optional<std::string> matches =
        session_->MatchesGlob("o.name", *filter.name_glob, &params);
    if (!matches) return;  // as SQLite's GLOB, an unclosed set matches nothing
    conditions.push_back(*matches);
  }
  if (!filter.severities.empty()) {
    std::string any = "o.severity IN (";
    for (std::size_t i = 0; i < filter.severities.size(); ++i) {
      any += (i == 0 ? "" : ", ") + params.Add(std::int64_t{filter.severities[i]});
    }
    conditions.push_back(any + ")");
  }
  // Holds the statements below in one transaction; it is committed only after the last row has
  // been taken, so an exception from take leaves before Commit.
  SqlTransaction read(*session_, SqlTransactionKind::kRead);
  const char* beyond = filter.descending ? " < " : " > ";
  if (filter.order == ObjectOrder::kName && !filter.class_name && filter.limit > 0) {
    // A page of every class: class by class, each read straight from the
    // index on (class, name), from the key on, until the page is full; so
    // no row before the key, nor beyond the page, is ever touched. One
    // statement over the join would have the engines sort a whole class.
    SqlParams class_params;
    std::string classes_sql = "SELECT id, name FROM cawv.classes";
    // The key's own class is included, because objects after the key may remain in it.
    if (filter.after) {
      classes_sql += std::string(" WHERE name COLLATE \"C\"") +
                     (filter.descending ? " <= " : " >= ") +
                     class_params.Add(SqlText(filter.after->class_name));
    }
    classes_sql +=
        filter.descending ? " ORDER BY name COLLATE \"C\" DESC" : " ORDER BY name COLLATE \"C\"";
    std::vector<std::pair<std::int64_t, std::string>> classes;
    session_->Query(
        classes_sql, class_params.values(), "cannot list the classes",
        [&classes](const SqlRow& row) { classes.emplace_back(row.Int(0), row.Text(1)); });
    std::int64_t left = filter.limit;
    for (const auto& [class_id, class_name] : classes) {
      // Copied for each class, since the conditions already refer to these values and the class ID
      // and the key's name are added per class.
      SqlParams class_page = params;
      std::vector<std::string> in_class = conditions;
      in_class.push_back("o.class_id = " + class_page.Add(class_id));
      // Only the key's class needs the comparison of names. With the key at class B, object x,
      // ascending, B gives the names after x, while C and D are read from their start; if B has
      // been removed, the listing goes on with C.
      if (filter.after && class_name == filter.after->class_name) {
        in_class.push_back(std::string("o.name COLLATE \"C\"") + beyond +
                           class_page.Add(SqlText(filter.after->name)));
      }
      // Each class may fill only what is left: a limit of 50 with 30 rows from the first class
      // asks the second for 20. The loop must stop at 0, because ReadObjectRows takes a limit of 0
      // as no limit.
      left -= ReadObjectRows(filter, true, std::move(class_page), std::move(in_class), left, take);
      if (left == 0) break;
    }
    read.Commit();
    return;
  }
  if (!filter.after) {
    ReadObjectRows(filter, filter.class_name.has_value(), std::move(params), std::move(conditions),
                   filter.limit, take);
    read.Commit();
    return;
  }
  const ObjectKey& after = *filter.after;
  // Follows the rule of OrderOf: names run in the chosen direction only when the listing is
  // ordered by name, and as the tie-break of another order they ascend.
  std::string name_beyond =
      std::string("o.name COLLATE \"C\"") + (filter.order == ObjectOrder::kName ? beyond : " > ");
  // The objects beyond the key: by its first column, or tied there and
  // beyond it by class and name.
  std::string by_name = name_beyond + params.Add(SqlText(after.name));
  if (!filter.class_name) {
    std::string class_name = params.Add(SqlText(after.class_name));
    const char* class_beyond = filter.order == ObjectOrder::kName ? beyond : " > ";
    by_name = std::string("(c.name COLLATE \"C\"") + class_beyond + class_name +
              " OR (c.name COLLATE \"C\" = " + class_name + " AND " + by_name + "))";
  }
  if (filter.order != ObjectOrder::kName) {
    const char* column =
        filter.order == ObjectOrder::kSeverity ? "o.severity" : "o.updated_at COLLATE \"C\"";
    std::string first = filter.order == ObjectOrder::kSeverity
                            ? params.Add(std::int64_t{after.severity})
                            : params.Add(SqlText(after.updated_at));
    // For severity descending with the key 3, class A, object x this reads: severity below 3, or
    // severity 3 and (class after A, or class A and name after x). The outer brackets keep the OR
    // together when ReadObjectRows joins the conditions with AND.
    by_name = std::string("(") + column + beyond + first + " OR (" + column + " = " + first +
              " AND " + by_name + "))";
  }
  conditions.push_back(by_name);
  ReadObjectRows(filter, filter.class_name.has_value(), std::move(params), std::move(conditions),
                 filter.limit, take);
  read.Commit();
}

std::int64_t SqlAdminStore::ReadObjectRows(const ObjectFilter& filter, bool one_class,
                                           SqlParams params, std::vector<std::string> conditions,
                                           std::int64_t limit,
                                           const std::function<void(ObjectInfo&)>& take) const {
  std::string sql = kObjectColumns;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  }
  sql += OrderOf(filter, one_class);
  ObjectInfo object;
  std::int64_t rows = 0;
  auto read = [&](const SqlRow& row) {
    ReadObject(row, &object);
    ++rows;
    // The callback may move the texts out of object, since ReadObject assigns each field afresh
    // for the next row.
    take(object);
  };
  if (limit > 0) {
    // A page is bounded: run whole, the server plans it as one statement
    // (in parallel where that helps) rather than as a cursor.
    sql += " LIMIT " + params.Add(limit);
    session_->Query(sql, params.values(), "cannot list the objects", read);
  } else {
    session_->Stream(sql, params.values(), "cannot list the objects", read);
  }
  return rows;
}

ObjectInfo SqlAdminStore::SetObject(std::string_view class_name, std::string_view object_name,
                                    std::optional<std::int32_t> severity,
                                    std::optional<std::int32_t> status_no, std::string_view by) {
  CheckSomethingToChange(severity.has_value(), status_no.has_value());
  RequireWritable();
  {
    // The lookup and the write share one transaction, and the block ends it before the object is
    // read again, so the result shows the stored row with its status text.
    SqlTransaction transaction(*session_, SqlTransactionKind::kWrite);
    std::int64_t id = ObjectId(class_name, object_name);
    WriteObject(id, class_name, object_name, severity, status_no, by);
    transaction.Commit();
  }
  return GetObject(class_name, object_name);
}

std::vector<ClassCounts> SqlAdminStore::CountBySeverity(
    std::optional<std::string_view> class_name) const {
  // Filled with the classes before anything is counted, so a class without objects still appears,
  // with empty counts.
  std::vector<ClassCounts> classes;
  std::vector<SqlValue> values;
  if (class_name) {
    values.emplace_back(std::in_place_type<std::int64_t>, ClassId(*class_name));
    classes.push_back(ClassCounts{std::string(*class_name), {}});
  } else {
    for (std::string& name : ListClasses()) classes.push_back(ClassCounts{std::move(name), {}});
  }
  // Every object is read once; there is no index on severity, which every
  // update would have to keep.
  std::string sql =
      "SELECT c.name, o.severity, count(*) FROM cawv.objects o"
      " JOIN cawv.classes c ON c.id = o.class_id";
  sql += class_name ? " WHERE o.class_id = ?1 GROUP BY c.name, o.severity ORDER BY o.severity"
                    : " GROUP BY c.name, o.severity ORDER BY c.name COLLATE \"C\", o.severity";
  // Rows and classes are in the same order, so one index that only moves forward matches them.
  // Classes A, B and C with rows for A and C move it from 0 to 2, and B keeps its empty counts.
  std::size_t at = 0;
  session_->Query(sql, values, "cannot count the objects", [&](const SqlRow& row) {
    std::string name = row.Text(0);
    while (at < classes.size() && classes[at].class_name != name) ++at;
    if (at == classes.size()) return;  // a class added since ListClasses
    classes[at].counts.push_back(SeverityCount{row.Int32(1), row.Int(2)});
  });
  return classes;
}

void SqlAdminStore::ForEachObject(std::optional<std::string_view> class_name,
                                  const std::function<void(const ObjectRecord&)>& visit) const {
  SqlTransaction read(*session_, SqlTransactionKind::kRead);
  std::vector<SqlValue> values;
  std::string sql =
      "SELECT c.name, o.name, o.severity, o.status_no FROM cawv.objects o"
      " JOIN cawv.classes c ON c.id = o.class_id";
  if (class_name) {
    values.emplace_back(std::in_place_type<std::int64_t>,
                        ClassId(*class_name));  // unknown: fails here
    sql += " WHERE o.class_id = ?1";
  }
  sql += NameOrder(class_name.has_value());
  std::string row_class;
  std::string row_name;
  session_->Stream(sql, values, "cannot list the objects", [&](const SqlRow& row) {
    row_class = row.Text(0);
    row_name = row.Text(1);
    ObjectRecord record;
    record.class_name = row_class;
    record.name = row_name;
    record.severity = row.Int32(2);
    record.status_no = row.Int32(3);
    visit(record);
  });
  read.Commit();
}

void SqlAdminStore::AddStatusText(std::string_view text, std::int32_t number) {
  RequireWritable();
  CheckStatusText(text);
  // A refused insert is reported as a text that exists; a number may well have several texts,
  // which RemoveStatusText allows for.
  SqlOutcome added =
      session_->TryExecute("INSERT INTO cawv.status_texts (text, number) VALUES (?1, ?2)",
                           {SqlText(text), std::int64_t{number}}, "cannot add the status text");
  if (added != SqlOutcome::kDone) throw RepositoryError(StatusTextExists(text));
}

void SqlAdminStore::RemoveStatusText(std::string_view text, bool force) {
  RequireWritable();
  SqlTransaction transaction(*session_, SqlTransactionKind::kWrite);
  std::optional<std::int64_t> number = session_->FirstInt(
      std::string("SELECT number FROM cawv.status_texts WHERE text = ?1") + session_->ForUpdate(),
      {SqlText(text)}, "cannot read the status texts");
  if (!number) throw RepositoryError(NoStatusText(text));
  // While another text of the same number remains, objects holding the number still have a text to
  // show, so nothing stops the removal. With Down and Off at 2 and 5 objects at 2, Off goes
  // without force, and Down after it raises InUseError.
  bool only_text =
      session_->Count("SELECT count(*) FROM cawv.status_texts WHERE number = ?1 AND text <> ?2",
                      {*number, SqlText(text)}) == 0;
  // With force the objects are not counted; they keep their number and are then listed without a
  // status text.
  if (only_text && !force) {
    std::int64_t held =
        session_->Count("SELECT count(*) FROM cawv.objects WHERE status_no = ?1", {*number});
    if (held > 0) throw InUseError(StatusTextInUse(text, *number, held));
  }
  session_->Execute("DELETE FROM cawv.status_texts WHERE text = ?1", {SqlText(text)},
                    "cannot remove the status text");
  transaction.Commit();
}

std::int32_t SqlAdminStore::StatusNumber(std::string_view text) const {
  std::optional<std::int64_t> number =
      session_->FirstInt("SELECT number FROM cawv.status_texts WHERE text = ?1", {SqlText(text)},
                         "cannot read the status texts");
  if (!number) throw RepositoryError(NoStatusText(text));
  return static_cast<std::int32_t>(*number);
}

std::vector<StatusText> SqlAdminStore::ListStatusTexts() const {
  std::vector<StatusText> texts;
  // The first text of each number in this order is the one that object listings show.
  session_->Query("SELECT text, number FROM cawv.status_texts ORDER BY number, text COLLATE \"C\"",
                  {}, "cannot list the status texts", [&texts](const SqlRow& row) {
                    texts.push_back(StatusText{row.Text(0), row.Int32(1)});
                  });
  return texts;
}

}  // namespace cawv
