// How cawvadmin shows repository contents: as text for people, as JSON for
// scripts (--json). Every JSON document the tool writes is built here.
#ifndef CAWV_ADMIN_OUTPUT_H_
#define CAWV_ADMIN_OUTPUT_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "admin_types.h"
#include "names.h"
#include "output_style.h"
#include "shown_text.h"
#include "table.h"

namespace cawv::admin {

// The colour that a severity code stands for; "unknown" outside 0 to 6.
const char* SeverityName(std::int32_t severity);

// "5 (Critical Red)"
std::string SeverityLabel(std::int32_t severity);

// "3 (Running)", or "3" when no text maps to the number.
std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text);

// The counts that occur (of more than no object), in the order given.
std::vector<SeverityCount> OccurringCounts(const std::vector<SeverityCount>& counts);
// Every class's counts summed, ascending by severity.
std::vector<SeverityCount> AllClassCounts(const std::vector<ClassCounts>& classes);
std::int64_t TotalObjects(const std::vector<SeverityCount>& counts);

// The labelled block of `object show`, its texts through TerminalText.
void PrintObject(const ObjectInfo& object, std::ostream& out);

// The tables of `object list`, `object history` and `changes`, without
// rows, and the row of each entry, written into `cells`, which keep their
// room from row to row.
StreamedTable ObjectTable(const OutputStyle& style, std::ostream& out);
void ObjectRow(const ObjectInfo& object, std::vector<std::string>* cells);
StreamedTable HistoryTable(const OutputStyle& style, std::ostream& out);
void HistoryRow(const HistoryEntry& entry, std::vector<std::string>* cells);
StreamedTable ChangeTable(const OutputStyle& style, std::ostream& out);
void ChangeRow(const ChangeEntry& change, std::vector<std::string>* cells);

// {"class", "name", "severity", "severity_name", "status_no", "status_text",
// "updated_by", "updated_at"}, the last three null when there is nothing
// to show.
nlohmann::json ObjectJson(const ObjectInfo& object);
// {"at", "by", "severity", "status_no", "status_text"}
nlohmann::json HistoryJson(const HistoryEntry& entry);
// The entry with the values before and after, those before null when they
// are not known.
nlohmann::json ChangeJson(const ChangeEntry& change);
nlohmann::json NamesJson(const std::vector<std::string>& names);
nlohmann::json StatusTextsJson(const std::vector<StatusText>& texts);
// A server's has "insecure_transport" where a local one has its cost.
nlohmann::json InfoJson(const RepositoryInfo& info);
nlohmann::json RepositoriesJson(const std::vector<RepositoryEntry>& repositories);
// {"repository", "sound", "checks": [{"check", "sound", "note"}],
//  "findings": [{"check", "finding"}]}
nlohmann::json CheckJson(const std::string& repository, const std::vector<CheckResult>& results);
// {"classes": [{"class": "Host", "total": 3, "severities": [{"severity": 0,
// "severity_name": "Normal Green", "objects": 2}, ...]}, ...],
//  "all": {"total": 10, "severities": [...]}}, the classes in the order
// given and only the severities that occur, "all" summing every class.
nlohmann::json SummaryJson(const std::vector<ClassCounts>& classes);
// The reports of the commands that change something: {"ok": true} and
// what was changed.
nlohmann::json CreatedJson(const std::string& repository, const std::string& path,
                           double sign_on_seconds);
nlohmann::json ServerCreatedJson(const std::string& repository, const std::string& path);
nlohmann::json UserJson(const std::string& user_id);  // added, changed or removed
nlohmann::json ClassJson(const std::string& class_name);
nlohmann::json ClassRemovedJson(const std::string& class_name, std::int64_t objects_removed);
nlohmann::json StatusTextJson(const std::string& text, std::int32_t number);
nlohmann::json StatusTextRemovedJson(const std::string& text);
nlohmann::json ObjectAddedJson(const std::string& class_name, const std::string& name,
                               std::int32_t severity, std::int32_t status_no);
nlohmann::json ObjectRemovedJson(const std::string& class_name, const std::string& name,
                                 std::int64_t history_kept);
nlohmann::json ObjectSetJson(const ObjectInfo& object);  // {"ok", "object": ObjectJson}
nlohmann::json BackupJson(const std::string& repository, const std::string& file);
nlohmann::json PrunedJson(std::int64_t pruned);
nlohmann::json CostSetJson(const std::string& repository, const PasswordCost& cost,
                           double sign_on_seconds);
nlohmann::json ImportedJson(std::int64_t imported, std::int64_t classes_created);

// The document and a newline. Bytes that are not UTF-8 are replaced rather
// than making the command fail after it has done its work.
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

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OUTPUT_H_
