/*
 * Turns the decoded pairs of a query string into the store's filters, and the last row of a page
 * into the token that asks for the next one. The readers take single parameters through One and
 * throw QueryError at the first bad value, so a caller gets a complete filter or none. Each token
 * writer has a reader that expects the same letter, the same number of fields and the same order
 * of them, so the two must change together. Numbers and times in a token must be spelled exactly
 * as the writer spells them.
 */
#include "query.h"

#include <ctime>
#include <limits>

#include "numbers.h"
#include "page_token.h"
#include "time_text.h"
#include "url_text.h"
#include "utc_time.h"

namespace cawv::web {
namespace {

// Held as long long so that they fit the bounds of ParseWholeNumber and TokenNumber; a value that
// passed them is then cast to 32 bits without loss.
constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr long long kInt64Max = std::numeric_limits<std::int64_t>::max();

const char kNotAPage[] = "after is not a page of this listing";

// The one value of `key`, none when absent or empty; refused when given
// twice.
std::optional<std::string> One(const QueryPairs& query, const std::string& key) {
  std::optional<std::string> found;
  for (const auto& [name, value] : query) {
    if (name != key) continue;
    // Tested before emptiness, so "class=&class=x" is refused although its first value is blank.
    if (found) throw QueryError("the parameter " + key + " is given more than once");
    found = value;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

// The current time is handed to the parser as the point from which an age such as 15m counts.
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

// These are the words that the sort parameter takes, and they are also written into tokens:
// changing one here makes ReadObjectQuery refuse its own listing's tokens.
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

// A field of a token: a whole number in its one spelling, as
// std::to_string writes it.
std::optional<long long> TokenNumber(const std::string& text, long long min, long long max) {
  std::optional<long long> number = documents::ParseWholeNumber(text, min, max);
  // Writing the number back and comparing refuses a second spelling: "007" would come back as "7".
  if (!number || std::to_string(*number) != text) return std::nullopt;
  return number;
}

// A field of a token: a time as the repository writes it,
// "YYYY-MM-DDTHH:MM:SSZ".
bool IsTokenTime(const std::string& text) {
  std::optional<std::time_t> when = documents::ParseDateTime(text);
  // The text itself goes into the page key, so another spelling of the same moment must not pass.
  return when && UtcText(*when) == text;
}

}  // namespace

ObjectFilter ReadObjectQuery(const QueryPairs& query) {
  ObjectFilter read;
  read.class_name = One(query, "class");
  // Severity may be repeated, so it goes round One: "severity=3&severity=&severity=5" gives 3 and
  // 5, in that order.
  for (const auto& [name, value] : query) {
    if (name != "severity" || value.empty()) continue;
    std::optional<long long> severity = documents::ParseWholeNumber(value, kInt32Min, kInt32Max);
    if (!severity) {
      throw QueryError("severity must be a whole number that fits 32 bits, not \"" + value + "\"");
    }
    read.severities.push_back(static_cast<std::int32_t>(*severity));
  }
  read.status_text = One(query, "status");
  read.name_glob = One(query, "name");
  if (std::optional<std::string> since = One(query, "since")) read.updated_since = Since(*since);
  // "name" sets nothing and relies on the order that ObjectFilter starts with, as "asc" below
  // relies on its direction.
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
  // Read after sort and order, because the token is checked against both: one made under
  // order=desc is refused when the request says order=asc.
  if (std::optional<std::string> after = One(query, "after")) {
    std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'o', 5);
    // The test for no fields must come first, since the others look inside them.
    if (!fields || (*fields)[0] != SortName(read.order) ||
        (*fields)[1] != (read.descending ? "desc" : "asc")) {
      throw QueryError(kNotAPage);
    }
    // The sort value as the key's order reads it: a severity, an update
    // time ("" for never), nothing by name.
    const std::string& value = (*fields)[2];
    // Class and name are in every key; the severity of 0 and the blank time stay as they are
    // unless the order below uses them.
    ObjectKey key{(*fields)[3], (*fields)[4], 0, ""};
    if (read.order == ObjectOrder::kSeverity) {
      std::optional<long long> severity = TokenNumber(value, kInt32Min, kInt32Max);
      if (!severity) throw QueryError(kNotAPage);
      key.severity = static_cast<std::int32_t>(*severity);
    } else if (read.order == ObjectOrder::kUpdated) {
      if (!value.empty() && !IsTokenTime(value)) throw QueryError(kNotAPage);
      key.updated_at = value;
    } else if (!value.empty()) {
      // ObjectToken leaves the sort value blank when ordering by name, so anything there was not
      // written by it.
      throw QueryError(kNotAPage);
    }
    read.after = std::move(key);
  }
  return read;
}

// `filter` must have the order and direction that the page was listed in. For a last row of
// severity 7, descending, the fields are "severity", "desc", "7", its class and its name.
std::string ObjectToken(const ObjectFilter& filter, const ObjectInfo& last) {
  std::string value;
  if (filter.order == ObjectOrder::kSeverity) value = std::to_string(last.severity);
  if (filter.order == ObjectOrder::kUpdated) value = last.updated_at;
  return PageToken('o', {SortName(filter.order), filter.descending ? "desc" : "asc", value,
                         last.class_name, last.name});
}

ChangeFilter ReadChangeQuery(const QueryPairs& query) {
  ChangeFilter read;
  read.limit = 20;  // as cawvadmin changes
  read.class_name = One(query, "class");
  if (std::optional<std::string> since = One(query, "since")) read.since = Since(*since);
  if (std::optional<std::string> limit = One(query, "limit")) {
    // 0 passes and a negative number does not; a blank limit never gets here and leaves the 20 in
    // place.
    std::optional<long long> value = documents::ParseWholeNumber(*limit, 0, kInt32Max);
    if (!value) throw QueryError("limit must be a whole number from 0, not \"" + *limit + "\"");
    read.limit = *value;
  }
  if (std::optional<std::string> after = One(query, "after")) {
    // The change's time, whether its object was removed, and its row.
    std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'c', 3);
    std::optional<long long> id;
    // Any check that fails leaves `id` empty, so the one throw below covers a bad token, time,
    // flag or row.
    if (fields && IsTokenTime((*fields)[0]) && ((*fields)[1] == "0" || (*fields)[1] == "1")) {
      id = TokenNumber((*fields)[2], 0, kInt64Max);
    }
    if (!id) throw QueryError(kNotAPage);
    read.older_than = ChangeKey{(*fields)[0], (*fields)[1] == "1", *id};
  }
  return read;
}

// The fields are in the order in which ReadChangeQuery takes them apart: time, removed as "1" or
// "0", row.
std::string ChangeToken(const ChangeEntry& last) {
  ChangeKey key = KeyOf(last);
  return PageToken('c', {key.at, key.removed ? "1" : "0", std::to_string(key.id)});
}

std::optional<std::int64_t> ReadHistoryAfter(const QueryPairs& query, const std::string& class_name,
                                             const std::string& name) {
  std::optional<std::string> after = One(query, "after");
  if (!after) return std::nullopt;
  std::optional<std::vector<std::string>> fields = ReadPageToken(*after, 'h', 3);
  std::optional<long long> id;
  // The token names its object, so one taken from another object's history is refused instead of
  // giving a place in the wrong list.
  if (fields && (*fields)[0] == class_name && (*fields)[1] == name) {
    id = TokenNumber((*fields)[2], 0, kInt64Max);
  }
  if (!id) throw QueryError("after is not a page of this object's history");
  return *id;
}

// The id must be 0 or more, the range that ReadHistoryAfter reads back.
std::string HistoryToken(const std::string& class_name, const std::string& name, std::int64_t id) {
  return PageToken('h', {class_name, name, std::to_string(id)});
}

// Drops every pair named `key` and keeps the rest in order, repeated ones included. The pairs are
// decoded, so they are encoded again: name "a b" with after "x" gives "name=a%20b" when `key` is
// "after".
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
