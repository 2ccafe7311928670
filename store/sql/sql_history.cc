// The history of every SQL store: what an object's changes were, what is
// kept of a removed object's, and pruning.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "admin_rules.h"
#include "errors.h"
#include "sql_admin_store.h"

namespace cawv {
namespace {

// Empty in two cases: there is no number, or no status text has that number now. Neither is an
// error, since a text may be removed while history rows still hold its number.
std::optional<std::string> TextOf(const std::unordered_map<std::int32_t, std::string>& texts,
                                  std::optional<std::int32_t> number) {
  if (!number) return std::nullopt;
  auto found = texts.find(*number);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Gives an expression for a SELECT list in which the history row is named h; the inner p is an
// earlier row of the same object. Of the rows 4, 7 and 9 of one object, 9 takes its value from 7,
// and 4, the first, gets null.
std::string SqlAdminStore::BeforeSql(const char* column, const char* kept) const {
  std::string previous = std::string("(SELECT p.") + column +
                         " FROM cawv.history p WHERE p.object_id = h.object_id AND p.id < h.id"
                         " ORDER BY p.id DESC LIMIT 1)";
  switch (values_before()) {
    case ValuesBefore::kKept:
      return std::string("h.") + kept;
    case ValuesBefore::kPrevious:
      return previous;
    case ValuesBefore::kKeptOrPrevious:
      break;
  }
  // The kept value wins, and the row before counts only where the kept one is null.
  return std::string("coalesce(h.") + kept + ", " + previous + ")";
}

// Has to run before the history, the objects and the class are deleted, because it joins all three
// and copies the names into each row. The rows go in by ascending h.id, oldest first. The text of
// where is put into the SQL as it stands, so it must be a fixed condition whose ?1 is bound to id.
std::int64_t SqlAdminStore::KeepHistory(const char* where, std::int64_t id) const {
  std::string sql =
      "INSERT INTO cawv.removed_history (class_name, object_name, updated_at, updated_by,"
      " severity, status_no, severity_before, status_before)"
      " SELECT c.name, o.name, h.updated_at, h.updated_by, h.severity, h.status_no, " +
      BeforeSql("severity", "severity_before") + ", " + BeforeSql("status_no", "status_before") +
      " FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id"
      " JOIN cawv.history h ON h.object_id = o.id WHERE " +
      where + " ORDER BY h.id";
  return session().Execute(sql, {id}, "cannot keep the history");
}

std::int64_t SqlAdminStore::RemoveClass(std::string_view class_name, bool force) {
  RequireWritable();
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  std::int64_t class_id = ClassId(class_name);
  // Holds the class against tools' updates and imports until the end.
  if (*session().ForUpdate() != '\0') {
    // Run only for its lock, so the row is ignored; an engine whose ForUpdate is empty skips it.
    session().Query(
        std::string("SELECT id FROM cawv.classes WHERE id = ?1") + session().ForUpdate(),
        {class_id}, "cannot lock the class", [](const SqlRow&) {});
  }
  std::int64_t objects =
      session().Count("SELECT count(*) FROM cawv.objects WHERE class_id = ?1", {class_id});
  if (objects > 0) {
    if (!force) throw InUseError(ClassInUse(class_name, objects));
    // Asked only when there are objects whose history has to move, so an empty class is removed
    // without this demand on the layout.
    RequireCurrentLayout();
    // The order matters: the history is copied while its objects exist, then deleted through a
    // subquery on those objects, then the objects go, and the class last.
    KeepHistory("o.class_id = ?1", class_id);
    session().Execute(
        "DELETE FROM cawv.history WHERE object_id IN"
        " (SELECT id FROM cawv.objects WHERE class_id = ?1)",
        {class_id}, "cannot remove the history");
    session().Execute("DELETE FROM cawv.objects WHERE class_id = ?1", {class_id},
                      "cannot remove the objects");
  }
  session().Execute("DELETE FROM cawv.classes WHERE id = ?1", {class_id},
                    "cannot remove the class");
  transaction.Commit();
  return objects;
}

std::int64_t SqlAdminStore::RemoveObject(std::string_view class_name,
                                         std::string_view object_name) {
  RequireWritable();
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  RequireCurrentLayout();
  std::int64_t id = ObjectId(class_name, object_name);
  // Holds the object against a tool's update until it is gone.
  if (*session().ForUpdate() != '\0') {
    session().Query(
        std::string("SELECT id FROM cawv.objects WHERE id = ?1") + session().ForUpdate(), {id},
        "cannot lock the object", [](const SqlRow&) {});
  }
  // The result is the number of history rows moved, not of objects removed; 0 means an object
  // without history.
  std::int64_t kept = KeepHistory("o.id = ?1", id);
  session().Execute("DELETE FROM cawv.history WHERE object_id = ?1", {id},
                    "cannot remove the history");
  session().Execute("DELETE FROM cawv.objects WHERE id = ?1", {id}, "cannot remove the object");
  transaction.Commit();
  return kept;
}

void SqlAdminStore::VisitHistory(std::string_view class_name, std::string_view object_name,
                                 const std::function<void(const HistoryEntry&)>& visit) const {
  VisitHistory(class_name, object_name, HistoryOptions{}, visit);
}

void SqlAdminStore::VisitHistory(std::string_view class_name, std::string_view object_name,
                                 const HistoryOptions& options,
                                 const std::function<void(const HistoryEntry&)>& visit) const {
  SqlTransaction read(session(), SqlTransactionKind::kRead);
  std::int64_t id = ObjectId(class_name, object_name);
  // Read whole before the stream starts, so no lookup runs inside it. The texts are those of
  // today, not those at the time of the change.
  std::unordered_map<std::int32_t, std::string> texts = StatusTextsByNumber();
  // Either way straight from the index on (object, id).
  SqlParams params;
  std::string sql =
      "SELECT updated_at, updated_by, severity, status_no, id FROM cawv.history"
      " WHERE object_id = " +
      params.Add(id);
  // The key is the last row already seen, so the comparison turns with the order. Of the rows 3,
  // 5, 8 and 9, newest first after 8 gives 5 and 3; oldest first after 5 gives 8 and 9.
  if (options.after_id) {
    sql += (options.newest_first ? " AND id < " : " AND id > ") + params.Add(*options.after_id);
  }
  sql += options.newest_first ? " ORDER BY id DESC" : " ORDER BY id";
  if (options.limit > 0) sql += " LIMIT " + params.Add(options.limit);
  session().Stream(sql, params.values(), "cannot read the history", [&](const SqlRow& row) {
    HistoryEntry entry;
    entry.id = row.Int(4);
    entry.at = row.Text(0);
    entry.by = row.Text(1);
    entry.severity = row.Int32(2);
    entry.status_no = row.Int32(3);
    entry.status_text = TextOf(texts, entry.status_no);
    visit(entry);
  });
  read.Commit();
}

std::optional<std::string> SqlAdminStore::LastChangeAt() const {
  // Each from the end of its index by time.
  std::optional<std::string> last;
  auto newer = [&last](const SqlRow& row) {
    // The max of an empty table still comes as one row, holding null; when both tables are empty,
    // the result stays empty.
    if (row.IsNull(0)) return;
    std::string at = row.Text(0);
    if (!last || at > *last) last = std::move(at);
  };
  session().Query("SELECT max(updated_at) FROM cawv.history", {}, "cannot read the history", newer);
  if (values_before() != ValuesBefore::kPrevious) {
    session().Query("SELECT max(updated_at) FROM cawv.removed_history", {},
                    "cannot read the history", newer);
  }
  return last;
}

void SqlAdminStore::VisitChanges(const ChangeFilter& filter,
                                 const std::function<void(const ChangeEntry&)>& visit) const {
  // The changes of one table (`removed` or not) listed after the key. The
  // stamps, all of one width and form, order alike in every collation, so
  // they are compared as the indexes by time hold them.
  auto older = [&](const char* time, const char* id, bool removed, SqlParams* params) {
    if (!filter.older_than) return std::string();
    const ChangeKey& key = *filter.older_than;
    std::string at = params->Add(key.at);
    std::string sql = std::string("(") + time + " < " + at;
    // Within one second existing objects' changes come first.
    if (removed == key.removed) {
      // Key and row are in the same table, so their IDs can be compared: within the key's second
      // only the rows with a lower ID remain.
      sql += std::string(" OR (") + time + " = " + at + " AND " + id + " < " + params->Add(key.id) +
             ")";
    } else if (removed) {
      // The key is an existing object's change, so all removed objects' changes of that second are
      // still to come. In the opposite case none is left, because the existing objects' changes
      // were listed first, and only earlier stamps count.
      sql += std::string(" OR ") + time + " = " + at;
    }
    return sql + ")";
  };
  auto where = [&](const char* time, const char* class_column, const char* id, bool removed,
                   SqlParams* params) {
    std::vector<std::string> conditions;
    std::string beyond = older(time, id, removed, params);
    if (!beyond.empty()) conditions.push_back(beyond);
    std::string since = session().AtOrAfter(time, filter.since, params);
    if (!since.empty()) conditions.push_back(since);
    if (filter.class_name) {
      conditions.push_back(std::string(class_column) + " = " + params->Add(*filter.class_name));
    }
    std::string sql;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    }
    return sql;
  };
  // The ten columns of this and of the next statement must agree in order, because the two are
  // joined by UNION ALL and read by the one change_of. The sixth is the mark of a removed object,
  // 0 here and 1 there.
  auto existing = [&](SqlParams* params) {
    return "SELECT h.updated_at COLLATE \"C\", h.id, h.updated_by, c.name, o.name, 0, " +
           BeforeSql("severity", "severity_before") + ", " +
           BeforeSql("status_no", "status_before") +
           ", h.severity, h.status_no FROM cawv.history h"
           " JOIN cawv.objects o ON o.id = h.object_id"
           " JOIN cawv.classes c ON c.id = o.class_id" +
           where("h.updated_at", "c.name", "h.id", false, params);
  };
  auto removed = [&](SqlParams* params) {
    return "SELECT r.updated_at COLLATE \"C\", r.id, r.updated_by, r.class_name,"
           " r.object_name, 1, r.severity_before, r.status_before, r.severity, r.status_no"
           " FROM cawv.removed_history r" +
           where("r.updated_at", "r.class_name", "r.id", true, params);
  };
  // Older local files keep no history of removed objects.
  bool with_removed = values_before() != ValuesBefore::kPrevious;
  SqlTransaction read(session(), SqlTransactionKind::kRead);
  std::unordered_map<std::int32_t, std::string> texts = StatusTextsByNumber();
  auto change_of = [&texts](const SqlRow& row) {
    ChangeEntry change;
    change.id = row.Int(1);
    change.at = row.Text(0);
    change.by = row.Text(2);
    change.class_name = row.Text(3);
    change.object_name = row.Text(4);
    change.removed = row.Int(5) != 0;
    change.severity_before = row.OptionalInt32(6);
    change.status_before = row.OptionalInt32(7);
    change.status_text_before = TextOf(texts, change.status_before);
    change.severity = row.Int32(8);
    change.status_no = row.Int32(9);
    change.status_text = TextOf(texts, change.status_no);
    return change;
  };
  if (filter.limit > 0) {
    // A page: the newest of each table read backwards along its index by
    // time, then the two merged here, where one statement over both would
    // have the engine sort every change.
    std::vector<ChangeEntry> newest[2];
    // Each table gives up to the full limit, since the whole page could come from one of them: a
    // limit of 20 reads at most 40 rows and hands on 20.
    for (int table = 0; table < (with_removed ? 2 : 1); ++table) {
      SqlParams params;
      std::string sql = table == 0 ? existing(&params) : removed(&params);
      sql += table == 0 ? " ORDER BY h.updated_at DESC, h.id DESC"
                        : " ORDER BY r.updated_at DESC, r.id DESC";
      sql += " LIMIT " + params.Add(filter.limit);
      session().Query(sql, params.values(), "cannot read the history",
                      [&](const SqlRow& row) { newest[table].push_back(change_of(row)); });
    }
    // Newest first by the time stamped, within one second existing
    // objects' first, and the later written first.
    std::vector<ChangeEntry> merged;
    // The merge needs both lists sorted by this same rule. Within one table the removed flags are
    // equal, which leaves the stamp and then the ID, both descending, as in the ORDER BY above.
    std::merge(newest[0].begin(), newest[0].end(), newest[1].begin(), newest[1].end(),
               std::back_inserter(merged), [](const ChangeEntry& a, const ChangeEntry& b) {
                 if (a.at != b.at) return a.at > b.at;
                 if (a.removed != b.removed) return b.removed;
                 return a.id > b.id;
               });
    // All rows are in memory by now, so visit runs after the commit, unlike in the streamed
    // listing below.
    read.Commit();
    if (merged.size() > static_cast<std::size_t>(filter.limit)) merged.resize(filter.limit);
    for (const ChangeEntry& change : merged) visit(change);
    return;
  }
  SqlParams params;
  std::string sql = existing(&params);
  // Both halves add to the same params, as they end up in one statement. The sort below names its
  // columns by position: 1 is the stamp, 6 the mark of a removed object, 2 the ID.
  if (with_removed) sql += " UNION ALL " + removed(&params);
  // Newest first by the time stamped, and within one second the later
  // written first.
  sql += " ORDER BY 1 DESC, 6, 2 DESC";
  session().Stream(sql, params.values(), "cannot read the history",
                   [&](const SqlRow& row) { visit(change_of(row)); });
  read.Commit();
}

std::int64_t SqlAdminStore::PruneHistoryBefore(UtcInstant before) {
  RequireWritable();
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  BeforePrune();
  std::int64_t pruned = 0;
  for (const char* table : {"cawv.history", "cawv.removed_history"}) {
    SqlParams params;
    // The comparison is strict, so a row stamped exactly at the given instant stays.
    std::string sql = std::string("DELETE FROM ") + table + " WHERE updated_at < " +
                      session().Instant(before, &params);
    pruned += session().Execute(sql, params.values(), "cannot prune the history");
  }
  transaction.Commit();
  return pruned;
}

std::int64_t SqlAdminStore::PruneHistoryKeeping(std::int64_t keep) {
  CheckRowsToKeep(keep);
  RequireWritable();
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  BeforePrune();
  std::int64_t pruned = 0;
  // Numbers the rows of each object from the newest and deletes those past keep: with keep 2, the
  // rows 4, 7 and 9 rank 3, 2 and 1, and 4 goes. A keep of 0 deletes all. Removed objects are told
  // apart by their names alone, so two of the same class and name share one allowance.
  for (const char* sql :
       {"DELETE FROM cawv.history WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER"
        " (PARTITION BY object_id ORDER BY id DESC) AS n FROM cawv.history) AS ranked"
        " WHERE n > ?1)",
        "DELETE FROM cawv.removed_history WHERE id IN (SELECT id FROM (SELECT id, row_number()"
        " OVER (PARTITION BY class_name, object_name ORDER BY id DESC) AS n"
        " FROM cawv.removed_history) AS ranked WHERE n > ?1)"}) {
    pruned += session().Execute(sql, {keep}, "cannot prune the history");
  }
  transaction.Commit();
  return pruned;
}

}  // namespace cawv
