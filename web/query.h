// The query parameters of the listings, read into the store's filters and
// the page keys, strictly: a bad value is refused with a message that says
// which and why.
#ifndef CAWV_WEB_QUERY_H_
#define CAWV_WEB_QUERY_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "admin_types.h"

namespace cawv::web {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// /objects and /api/objects: class, severity (repeatable), status, name
// (a glob), since, sort (name, severity, updated), order (asc, desc) and
// after (a token of ObjectToken, of the same sort and order). An empty
// value is no filter.
ObjectFilter ReadObjectQuery(const QueryPairs& query);
// The token of the page after `last`, in `filter`'s order.
std::string ObjectToken(const ObjectFilter& filter, const ObjectInfo& last);

// /changes and /api/changes: class, since, limit (the API's; 20 unless
// given, 0: all) and after (a token of ChangeToken) as the key of
// older_than.
ChangeFilter ReadChangeQuery(const QueryPairs& query);
std::string ChangeToken(const ChangeEntry& last);

// /objects/C/N: after, a token of HistoryToken for that object only: the
// id of the last entry shown.
std::optional<std::int64_t> ReadHistoryAfter(const QueryPairs& query, const std::string& class_name,
                                             const std::string& name);
std::string HistoryToken(const std::string& class_name, const std::string& name, std::int64_t id);

// The pairs but `after`, as a query string ("a=1&b=2"), for the next
// page's link.
std::string QueryWithout(const QueryPairs& query, const std::string& key);

}  // namespace cawv::web

#endif  // CAWV_WEB_QUERY_H_
