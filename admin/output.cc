#include "output.h"

#include <map>

#include "cawvapi_severity.h"

namespace cawv::admin {
namespace {

using nlohmann::json;

std::string UpdatedLabel(const ObjectInfo& object) {
  if (object.updated_at.empty()) return "never";
  return object.updated_at + " by " + object.updated_by;
}

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json OptionalJson(const std::optional<std::int32_t>& value) {
  return value ? json(*value) : json(nullptr);
}

json OptionalJson(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json SeveritiesJson(const std::vector<SeverityCount>& counts) {
  json severities = json::array();
  for (const SeverityCount& count : counts) {
    severities.push_back({{"severity", count.severity},
                          {"severity_name", SeverityName(count.severity)},
                          {"objects", count.objects}});
  }
  return severities;
}

// A mutation's report: {"ok": true} and `fields`.
json Report(json fields) {
  fields["ok"] = true;
  return fields;
}

std::string Dumped(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

const char* SeverityName(std::int32_t severity) {
  if (severity < 0 || severity >= kSeverityColourCount) return "unknown";
  return kSeverityColourNames[severity];
}

std::string SeverityLabel(std::int32_t severity) {
  return std::to_string(severity) + " (" + SeverityName(severity) + ")";
}

std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text) {
  std::string label = std::to_string(number);
  if (text) label += " (" + *text + ")";
  return label;
}

std::vector<SeverityCount> OccurringCounts(const std::vector<SeverityCount>& counts) {
  std::vector<SeverityCount> occurring;
  for (const SeverityCount& count : counts) {
    if (count.objects > 0) occurring.push_back(count);
  }
  return occurring;
}

std::vector<SeverityCount> AllClassCounts(const std::vector<ClassCounts>& classes) {
  std::map<std::int32_t, std::int64_t> sums;
  for (const ClassCounts& counts : classes) {
    for (const SeverityCount& count : OccurringCounts(counts.counts)) {
      sums[count.severity] += count.objects;
    }
  }
  std::vector<SeverityCount> all;
  for (const auto& [severity, objects] : sums) all.push_back({severity, objects});
  return all;
}

std::int64_t TotalObjects(const std::vector<SeverityCount>& counts) {
  std::int64_t total = 0;
  for (const SeverityCount& count : counts) total += count.objects;
  return total;
}

void PrintObject(const ObjectInfo& object, std::ostream& out) {
  out << "class:      " << TerminalText(object.class_name) << '\n'
      << "name:       " << TerminalText(object.name) << '\n'
      << "severity:   " << SeverityLabel(object.severity) << '\n'
      << "status:     " << TerminalText(StatusLabel(object.status_no, object.status_text)) << '\n'
      << "updated:    " << TerminalText(UpdatedLabel(object)) << '\n';
}

StreamedTable ObjectTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"CLASS", "NAME", "SEVERITY", "STATUS", "UPDATED"}, style, out);
  table.KeepUncut(4, Table::kTimeWidth);  // the time before " by USER"
  return table;
}

std::vector<std::string> ObjectRow(const ObjectInfo& object) {
  return {object.class_name, object.name, SeverityLabel(object.severity),
          StatusLabel(object.status_no, object.status_text), UpdatedLabel(object)};
}

StreamedTable HistoryTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"AT", "BY", "SEVERITY", "STATUS"}, style, out);
  table.KeepUncut(0);
  return table;
}

std::vector<std::string> HistoryRow(const HistoryEntry& entry) {
  return {entry.at, entry.by, SeverityLabel(entry.severity),
          StatusLabel(entry.status_no, entry.status_text)};
}

StreamedTable ChangeTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"AT", "BY", "CLASS", "NAME", "SEVERITY", "STATUS"}, style, out);
  table.KeepUncut(0);
  return table;
}

std::vector<std::string> ChangeRow(const ChangeEntry& c) {
  std::string severity_before = c.severity_before ? SeverityLabel(*c.severity_before) : "?";
  std::string status_before =
      c.status_before ? StatusLabel(*c.status_before, c.status_text_before) : "?";
  return {c.at,
          c.by,
          c.class_name,
          c.removed ? c.object_name + " (removed)" : c.object_name,
          severity_before + " -> " + SeverityLabel(c.severity),
          status_before + " -> " + StatusLabel(c.status_no, c.status_text)};
}

json ObjectJson(const ObjectInfo& object) {
  return {
      {"class", object.class_name},
      {"name", object.name},
      {"severity", object.severity},
      {"severity_name", SeverityName(object.severity)},
      {"status_no", object.status_no},
      {"status_text", OptionalJson(object.status_text)},
      {"updated_by", OrNull(object.updated_by)},
      {"updated_at", OrNull(object.updated_at)},
  };
}

json HistoryJson(const HistoryEntry& entry) {
  return {{"at", entry.at},
          {"by", entry.by},
          {"severity", entry.severity},
          {"status_no", entry.status_no},
          {"status_text", OptionalJson(entry.status_text)}};
}

json ChangeJson(const ChangeEntry& c) {
  return {
      {"at", c.at},
      {"by", c.by},
      {"class", c.class_name},
      {"name", c.object_name},
      {"removed", c.removed},
      {"severity_before", OptionalJson(c.severity_before)},
      {"severity_name_before",
       c.severity_before ? json(SeverityName(*c.severity_before)) : json(nullptr)},
      {"severity", c.severity},
      {"severity_name", SeverityName(c.severity)},
      {"status_no_before", OptionalJson(c.status_before)},
      {"status_text_before", OptionalJson(c.status_text_before)},
      {"status_no", c.status_no},
      {"status_text", OptionalJson(c.status_text)},
  };
}

json NamesJson(const std::vector<std::string>& names) { return names; }

json StatusTextsJson(const std::vector<StatusText>& texts) {
  json document = json::array();
  for (const StatusText& t : texts) document.push_back({{"text", t.text}, {"number", t.number}});
  return document;
}

json InfoJson(const RepositoryInfo& info) {
  json document = {{"name", info.name},
                   {"kind", info.kind},
                   {"path", info.path},
                   {"schema_version", info.schema_version},
                   {"password_check", info.password_check}};
  if (info.kind == "server") {
    document["insecure_transport"] = info.insecure_transport;
  } else {
    document["password_ops"] = info.cost.ops;
    document["password_memory_bytes"] = info.cost.memory;
  }
  document.update({{"read_only", info.read_only},
                   {"users", info.users},
                   {"classes", info.classes},
                   {"objects", info.objects},
                   {"status_texts", info.status_texts},
                   {"history_rows", info.history_rows},
                   {"size_bytes", info.size_bytes}});
  return document;
}

json RepositoriesJson(const std::vector<RepositoryEntry>& repositories) {
  json document = json::array();
  for (const RepositoryEntry& r : repositories) {
    document.push_back({{"name", r.name},
                        {"kind", r.kind},
                        {"path", r.path},
                        {"size_bytes", r.size_bytes ? json(*r.size_bytes) : json(nullptr)}});
  }
  return document;
}

json CheckJson(const std::string& repository, const std::vector<CheckResult>& results) {
  json checks = json::array();
  json findings = json::array();
  for (const CheckResult& result : results) {
    checks.push_back({{"check", result.check},
                      {"sound", result.findings.empty()},
                      {"note", result.findings.empty() ? json(result.note) : json(nullptr)}});
    for (const std::string& finding : result.findings) {
      findings.push_back({{"check", result.check}, {"finding", finding}});
    }
  }
  return {{"repository", repository},
          {"sound", findings.empty()},
          {"checks", checks},
          {"findings", findings}};
}

json SummaryJson(const std::vector<ClassCounts>& classes) {
  json listed = json::array();
  for (const ClassCounts& counts : classes) {
    std::vector<SeverityCount> occurring = OccurringCounts(counts.counts);
    listed.push_back({{"class", counts.class_name},
                      {"total", TotalObjects(occurring)},
                      {"severities", SeveritiesJson(occurring)}});
  }
  std::vector<SeverityCount> all = AllClassCounts(classes);
  return {{"classes", listed},
          {"all", {{"total", TotalObjects(all)}, {"severities", SeveritiesJson(all)}}}};
}

json CreatedJson(const std::string& repository, const std::string& path, double sign_on_seconds) {
  return Report({{"repository", repository}, {"path", path}, {"sign_on_seconds", sign_on_seconds}});
}

json ServerCreatedJson(const std::string& repository, const std::string& path) {
  return Report({{"repository", repository}, {"path", path}, {"kind", "server"}});
}

json UserJson(const std::string& user_id) { return Report({{"user", user_id}}); }

json ClassJson(const std::string& class_name) { return Report({{"class", class_name}}); }

json ClassRemovedJson(const std::string& class_name, std::int64_t objects_removed) {
  return Report({{"class", class_name}, {"objects_removed", objects_removed}});
}

json StatusTextJson(const std::string& text, std::int32_t number) {
  return Report({{"text", text}, {"number", number}});
}

json StatusTextRemovedJson(const std::string& text) { return Report({{"text", text}}); }

json ObjectAddedJson(const std::string& class_name, const std::string& name, std::int32_t severity,
                     std::int32_t status_no) {
  return Report(
      {{"class", class_name}, {"name", name}, {"severity", severity}, {"status_no", status_no}});
}

json ObjectRemovedJson(const std::string& class_name, const std::string& name,
                       std::int64_t history_kept) {
  return Report({{"class", class_name}, {"name", name}, {"history_kept", history_kept}});
}

json ObjectSetJson(const ObjectInfo& object) { return Report({{"object", ObjectJson(object)}}); }

json BackupJson(const std::string& repository, const std::string& file) {
  return Report({{"repository", repository}, {"file", file}});
}

json PrunedJson(std::int64_t pruned) { return Report({{"pruned", pruned}}); }

json CostSetJson(const std::string& repository, const PasswordCost& cost, double sign_on_seconds) {
  return Report({{"repository", repository},
                 {"password_ops", cost.ops},
                 {"password_memory_bytes", cost.memory},
                 {"sign_on_seconds", sign_on_seconds}});
}

json ImportedJson(std::int64_t imported, std::int64_t classes_created) {
  return Report({{"imported", imported}, {"classes_created", classes_created}});
}

void PrintJson(const json& document, std::ostream& out) { out << Dumped(document) << '\n'; }

void JsonArrayWriter::Add(const json& element) {
  out_ << (empty_ ? "[\n" : ",\n");
  empty_ = false;
  // The element one level in: JSON text holds no newline but those of its
  // layout, so each line gets the indent of the array's elements.
  std::string text = Dumped(element);
  std::string indented = "  ";
  indented.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  out_ << indented;
}

void JsonArrayWriter::Finish() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

}  // namespace cawv::admin
