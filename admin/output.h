// How cawvadmin shows repository contents: as text for people, as JSON for
// scripts (--json). Every JSON document the tool writes is built here, those
// of the listings in documents/listing_json.h, which cawvweb serves too.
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
#include "labels.h"
#include "listing_json.h"
#include "names.h"
#include "output_style.h"
#include "shown_text.h"
#include "table.h"

namespace cawv::admin {

using documents::AddChange;
using documents::AddHistory;
using documents::AddObject;
using documents::AllClassCounts;
using documents::AppendStatusLabel;
using documents::ChangeJson;
using documents::HistoryJson;
using documents::JsonArrayWriter;
using documents::ObjectJson;
using documents::OccurringCounts;
using documents::PrintJson;
using documents::SeverityLabel;
using documents::SeverityName;
using documents::StatusLabel;
using documents::SummaryJson;
using documents::TotalObjects;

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

nlohmann::json NamesJson(const std::vector<std::string>& names);
nlohmann::json StatusTextsJson(const std::vector<StatusText>& texts);
// A server's has "insecure_transport" where a local one has its cost.
nlohmann::json InfoJson(const RepositoryInfo& info);
nlohmann::json RepositoriesJson(const std::vector<RepositoryEntry>& repositories);
// {"repository", "sound", "checks": [{"check", "sound", "note"}],
//  "findings": [{"check", "finding"}]}
nlohmann::json CheckJson(const std::string& repository, const std::vector<CheckResult>& results);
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

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OUTPUT_H_
