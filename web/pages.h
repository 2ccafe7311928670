// The HTML pages, rendered whole on the server: one stylesheet, one
// script, no inline script or style, every text of the repository through
// Html() (html_text.h).
#ifndef CAWV_WEB_PAGES_H_
#define CAWV_WEB_PAGES_H_

#include <optional>
#include <string>
#include <vector>

#include "admin_types.h"
#include "query.h"
#include "repository_reader.h"

namespace cawv::web {

// What every page shows around its content.
struct PageFrame {
  std::string repository;
  int refresh_seconds = 30;
};

// "/": a row per class, worst first, its counts named and drawn as a bar.
std::string SummaryPage(const PageFrame& frame, std::vector<ClassCounts> classes,
                        const std::optional<std::string>& last_change);

// "/objects": the filters as given and one page of objects.
std::string ObjectsPage(const PageFrame& frame, const QueryPairs& query, const ObjectFilter& read,
                        const ObjectPageResult& page);

// "/objects/C/N": the object and a page of its history, newest first.
std::string ObjectPage(const PageFrame& frame, const ObjectInfo& object,
                       const HistoryPageResult& history);

// "/changes": a page of changes, newest first.
std::string ChangesPage(const PageFrame& frame, const QueryPairs& query,
                        const ChangePageResult& page);

// A refusal or failure, with what went wrong in words.
std::string MessagePage(const PageFrame& frame, const std::string& title,
                        const std::string& message);

// The order of the summary: more objects at a higher severity first, ties
// by name.
void SortWorstFirst(std::vector<ClassCounts>* classes);

}  // namespace cawv::web

#endif  // CAWV_WEB_PAGES_H_
