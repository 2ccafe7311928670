// The JSON documents of a repository's listings, as cawvadmin --json prints
// them and cawvweb's API serves them: each shape is built here alone, so
// that both programs write the same bytes.
#ifndef CAWV_DOCUMENTS_LISTING_JSON_H_
#define CAWV_DOCUMENTS_LISTING_JSON_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "admin_types.h"
#include "labels.h"

namespace cawv::documents {

// {"class", "name", "severity", "severity_name", "status_no", "status_text",
// "updated_by", "updated_at"}, the last three null when there is nothing
// to show.
nlohmann::json ObjectJson(const ObjectInfo& object);
// {"at", "by", "severity", "status_no", "status_text"}
nlohmann::json HistoryJson(const HistoryEntry& entry);
// The entry with the values before and after, those before null when they
// are not known.
nlohmann::json ChangeJson(const ChangeEntry& change);
// {"classes": [{"class": "Host", "total": 3, "severities": [{"severity": 0,
// "severity_name": "Normal Green", "objects": 2}, ...]}, ...],
//  "all": {"total": 10, "severities": [...]}}, the classes in the order
// given and only the severities that occur, "all" summing every class.
nlohmann::json SummaryJson(const std::vector<ClassCounts>& classes);

// The document as printed, without the newline: indented by two, bytes
// that are not UTF-8 replaced rather than failing after the work is done.
std::string DumpedJson(const nlohmann::json& document);
// The document and a newline.
void PrintJson(const nlohmann::json& document, std::ostream& out);

// A JSON array written one element at a time, byte for byte as PrintJson
// writes the whole array: nothing before the first element or Finish.
class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
  void Add(const nlohmann::json& element);
  // An element already written as text one level in (by AddObject and the
  // others below).
  void AddElementText(std::string_view text);
  // The end of the array and the newline; "[]" when it has no element.
  void Finish();

 private:
  std::ostream& out_;
  bool empty_ = true;
};

// The entry as the next element of `writer`, byte for byte as
// writer.Add(ObjectJson(object)) and the others, without building the json.
void AddObject(JsonArrayWriter& writer, const ObjectInfo& object);
void AddHistory(JsonArrayWriter& writer, const HistoryEntry& entry);
void AddChange(JsonArrayWriter& writer, const ChangeEntry& change);

}  // namespace cawv::documents

#endif  // CAWV_DOCUMENTS_LISTING_JSON_H_
