// What the admin side of a store reads and writes, whatever the kind of
// store.
#ifndef CAWV_STORE_ADMIN_TYPES_H_
#define CAWV_STORE_ADMIN_TYPES_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "password.h"

namespace cawv {

// A point in time to the second, as the time filters take it: the store
// compares it as the instant it is, never as the text a user typed.
using UtcInstant = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

struct ObjectInfo {
  std::string class_name;
  std::string name;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;  // a text that maps to status_no, if any
  std::string updated_by;                  // empty until the first update
  std::string updated_at;                  // UTC, "YYYY-MM-DDTHH:MM:SSZ"; empty until then
};

struct HistoryEntry {
  std::string at;             // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string by;             // user ID that signed on, or the operator
  std::int32_t severity = 0;  // the object's values after the update
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;  // a text that maps to status_no, if any
  std::int64_t id = 0;  // the row's, increasing with each change: a page's cursor
};

// One change of `Changes`: an object's values before and after it. The
// values before are unknown for the first change recorded of an object
// whose history was written by an older version of this library.
struct ChangeEntry {
  std::string at;
  std::string by;
  std::string class_name;
  std::string object_name;
  bool removed = false;  // the object has been removed since
  std::optional<std::int32_t> severity_before;
  std::optional<std::int32_t> status_before;
  std::optional<std::string> status_text_before;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
  std::optional<std::string> status_text;
  std::int64_t id = 0;  // the row's, within its table (removed or not): a page's cursor
};

// Where a change stands in the listing of changes (newest first: by time,
// within one second those of existing objects first, the later written
// first), taken from the last change of a page to ask for the next.
struct ChangeKey {
  std::string at;
  bool removed = false;
  std::int64_t id = 0;
};
inline ChangeKey KeyOf(const ChangeEntry& change) {
  return ChangeKey{change.at, change.removed, change.id};
}

// Which changes `Changes` returns, newest first.
struct ChangeFilter {
  std::optional<UtcInstant> since;        // at or after
  std::optional<std::string> class_name;  // also the class of removed objects
  std::int64_t limit = 0;                 // 0: no limit
  std::optional<ChangeKey> older_than;    // only those listed after this one
};

// Which entries of one object's history `VisitHistory` returns.
struct HistoryOptions {
  bool newest_first = false;
  std::int64_t limit = 0;                // 0: no limit
  std::optional<std::int64_t> after_id;  // only those listed after the entry of this id
};

// The orders of `VisitObjects`; each ends with class and name, so that no
// two objects tie. Never-updated objects count as the oldest: first by
// kUpdated ascending, last descending.
enum class ObjectOrder {
  kName,      // by class, then name
  kSeverity,  // by severity, then class, name
  kUpdated,   // by updated_at, then class, name
};

// Where an object stands in a listing, taken from the last object of a page
// to ask for the next: the fields the order sorts by.
struct ObjectKey {
  std::string class_name;
  std::string name;
  std::int32_t severity = 0;  // kSeverity
  std::string updated_at;     // kUpdated; "" for never updated
};

// Which objects `ListObjects` returns; every filter given must hold.
struct ObjectFilter {
  std::optional<std::string> class_name;
  std::vector<std::int32_t> severities;     // any of them; empty: any severity
  std::optional<std::string> status_text;   // the number it maps to
  std::optional<UtcInstant> updated_since;  // at or after; never updated: left out
  std::optional<std::string> name_glob;     // * ? [...], case-sensitive
  std::int64_t limit = 0;                   // 0: no limit
  ObjectOrder order = ObjectOrder::kName;
  // Reverses the order's first key: the class and name too for kName,
  // only severity or updated_at for the others (class, name stay ascending).
  bool descending = false;
  std::optional<ObjectKey> after;  // only those listed after this one
};

inline ObjectKey KeyOf(const ObjectInfo& object) {
  return ObjectKey{object.class_name, object.name, object.severity, object.updated_at};
}

// How many objects of one class are at one severity.
struct SeverityCount {
  std::int32_t severity = 0;
  std::int64_t objects = 0;
};

// A class and its counts, ascending by severity, only those that occur.
struct ClassCounts {
  std::string class_name;
  std::vector<SeverityCount> counts;
};

// What `Info` tells of a repository.
struct RepositoryInfo {
  std::string name;
  std::string path;
  std::string kind;  // "local" or "server"
  int schema_version = 0;
  // How sign-ons are checked: "argon2id" with `cost` in the repository,
  // or "scram-sha-256" by the server, which keeps its own cost (then 0).
  std::string password_check = "argon2id";
  PasswordCost cost;
  bool read_only = false;
  std::int64_t users = 0;
  std::int64_t classes = 0;
  std::int64_t objects = 0;
  std::int64_t status_texts = 0;
  std::int64_t history_rows = 0;  // removed objects' included
  std::int64_t size_bytes = 0;    // the file and its -wal and -shm; a server's database
  // A server's: whether its descriptor lets an unproven server be sent
  // passwords.
  bool insecure_transport = false;
};

// A repository found in the repository directory.
struct RepositoryEntry {
  std::string name;
  std::string kind;  // "local" or "server"
  std::string path;  // the file, or the server's descriptor
  // The file with its -wal and -shm; none for a server repository, whose
  // size only the server knows.
  std::optional<std::int64_t> size_bytes;
};

struct StatusText {
  std::string text;
  std::int32_t number = 0;
};

// What bulk import takes and export gives for one object. The texts are
// borrowed: from the caller during ObjectImport::Add, from the repository
// during one call of ForEachObject's visitor.
struct ObjectRecord {
  std::string_view class_name;
  std::string_view name;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
};

// One check of a repository's soundness: what it looked at and what it
// found wrong there; no findings: sound in that respect.
struct CheckResult {
  std::string check;  // e.g. "engine integrity", "layout version"
  std::string note;   // shown with a sound result, e.g. "3 (current)"
  std::vector<std::string> findings;
};

}  // namespace cawv

#endif  // CAWV_STORE_ADMIN_TYPES_H_
