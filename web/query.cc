#include "query.h"

#include <ctime>
#include <limits>

#include "numbers.h"
#include "page_token.h"
#include "time_text.h"
#include "url_text.h"

namespace cawv::web {
namespace {

constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();

// The one value of `key`, none when absent or empty; refused when given
// twice.
std::optional<std::string> One(const QueryPairs& query, const std::string& key) {
  std::optional<std::string> found;
  for (const auto& [name, value] : query) {
    if (name != key) continue;
    if (found) throw QueryError("the parameter " + key + " is given more than once");
    found = value;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

UtcInstant Since(const std::string& text) {
  std::optional<std::time_t> when = documents::ParseTimeText(text, std::time(nullptr));
  if (!when) {
    throw QueryError(
        "since must be a time such as 2026-12-18T09:30:00Z, 2026-12-18 or an age "
        "such as 90s, 15m, 12h, 7d, 2w, not \"" +
        text + "\"");
  }
  return UtcInstant(std::chrono::seconds(*when));
}

const char* SortName(ObjectOrder order) {
  switch (order) {
    case ObjectOrder::kSeverity:
      return "severity";
    case ObjectOrder::kUpdated:
      return "updated";
    case ObjectOrder::kName:
      break;
  }
  return "name";
}

}  // namespace

ObjectQuery ReadObjectQuery(const QueryPairs& query) {
  ObjectQuery read;
  read.filter.class_name = One(query, "class");
  for (const auto& [name, value] : query) {
    if (name != "severity" || value.empty()) continue;
    std::optional<long long> severity = documents::ParseWholeNumber(value, kInt32Min, kInt32Max);
    if (!severity) {
      throw QueryError("severity must be a whole number that fits 32 bits, not \"" + value + "\"");
    }
    read.filter.severities.push_back(static_cast<std::int32_t>(*severity));
  }
  read.filter.status_text = One(query, "status");
  read.filter.name_glob = One(query, "name");
  if (std::optional<std::string> since = One(query, "since")) {
    read.filter.updated_since = Since(*since);
  }
  if (std::optional<std::string> sort = One(query, "sort")) {
    if (*sort == "severity") {
      read.order = ObjectOrder::kSeverity;
    } else if (*sort == "updated") {
      read.order = ObjectOrder::kUpdated;
    } else if (*sort != "name") {
      throw QueryError("sort must be name, severity or updated, not \"" + *sort + "\"");
    }
  }
  if (std::optional<std::string> order = One(query, "order")) {
    if (*order == "desc") {
      read.descending = true;
    } else if (*order != "asc") {
      throw QueryError("order must be asc or desc, not \"" + *order + "\"");
    }
  }
  if (std::optional<std::string> after = One(query, "after")) {
    std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'o', 5);
    bool valid = fields && (*fields)[0] == SortName(read.order) &&
                 (*fields)[1] == (read.descending ? "desc" : "asc");
    // The sort value as the key's order reads it: a severity, or an update
    // time ("" for never).
    if (valid && read.order == ObjectOrder::kSeverity) {
      valid = documents::ParseWholeNumber((*fields)[2], kInt32Min, kInt32Max).has_value();
    } else if (valid && read.order == ObjectOrder::kUpdated && !(*fields)[2].empty()) {
      valid = documents::ParseDateTime((*fields)[2]).has_value();
    } else if (valid) {
      valid = (*fields)[2].empty();
    }
    if (!valid) throw QueryError("after is not a page of this listing");
    read.after = ObjectKey{(*fields)[2], (*fields)[3], (*fields)[4]};
  }
  return read;
}

std::string ObjectToken(const ObjectQuery& query, const ObjectInfo& last) {
  return PageToken('o', {SortName(query.order), query.descending ? "desc" : "asc",
                         SortValue(last, query.order), last.class_name, last.name});
}

ChangeQuery ReadChangeQuery(const QueryPairs& query) {
  ChangeQuery read;
  read.filter.limit = 20;  // as cawvadmin changes
  read.filter.class_name = One(query, "class");
  if (std::optional<std::string> since = One(query, "since")) read.filter.since = Since(*since);
  if (std::optional<std::string> limit = One(query, "limit")) {
    std::optional<long long> value = documents::ParseWholeNumber(*limit, 0, kInt32Max);
    if (!value) throw QueryError("limit must be a whole number from 0, not \"" + *limit + "\"");
    read.filter.limit = *value;
  }
  if (std::optional<std::string> after = One(query, "after")) {
    std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'c', 4);
    std::optional<long long> seen;
    if (fields) seen = documents::ParseWholeNumber((*fields)[3], 1, kInt32Max);
    if (!seen) throw QueryError("after is not a page of this listing");
    read.after = ChangeKey{(*fields)[0], (*fields)[1], (*fields)[2], *seen};
  }
  return read;
}

std::string ChangeToken(const ChangeKey& key) {
  return PageToken('c', {key.at, key.class_name, key.name, std::to_string(key.seen)});
}

std::optional<std::int64_t> ReadHistoryAfter(const QueryPairs& query, const std::string& class_name,
                                             const std::string& name) {
  std::optional<std::string> after = One(query, "after");
  if (!after) return std::nullopt;
  std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'h', 3);
  std::optional<long long> number;
  if (fields && (*fields)[0] == class_name && (*fields)[1] == name) {
    number = documents::ParseWholeNumber((*fields)[2], 0, std::numeric_limits<long long>::max());
  }
  if (!number) throw QueryError("after is not a page of this object's history");
  return *number;
}

std::string HistoryToken(const std::string& class_name, const std::string& name,
                         std::int64_t number) {
  return PageToken('h', {class_name, name, std::to_string(number)});
}

std::string QueryWithout(const QueryPairs& query, const std::string& key) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (name == key) continue;
    if (!out.empty()) out += '&';
    out += PercentEncoded(name) + "=" + PercentEncoded(value);
  }
  return out;
}

}  // namespace cawv::web
