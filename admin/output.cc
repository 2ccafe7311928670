/*
 * Turns repository data into what the tool shows, as text for people or as nlohmann JSON values.
 * Each listing pairs a function that sets up a StreamedTable with one that fills a row of cells,
 * and the two must agree on the number and order of columns. Row functions write into the caller's
 * vector, so its strings are reused from row to row. Reports of a change go through Report, which
 * adds the "ok" key.
 */
#include "output.h"

#include <string_view>

#include "cawvapi_severity.h"

namespace cawv::admin {
namespace {

using nlohmann::json;

// "2026-03-01T10:00:00Z by alice", or "never", into `cell`.
void PutUpdatedLabel(const ObjectInfo& object, std::string* cell) {
  // An empty updated_at decides this alone: updated_by is then not shown, even if it is set.
  if (object.updated_at.empty()) {
    cell->assign("never");
    return;
  }
  // assign drops what the previous row left in the cell, so ObjectRow need not clear it before
  // calling this.
  cell->assign(object.updated_at);
  *cell += " by ";
  *cell += object.updated_by;
}

std::string UpdatedLabel(const ObjectInfo& object) {
  std::string label;
  PutUpdatedLabel(object, &label);
  return label;
}

// A mutation's report: {"ok": true} and `fields`.
json Report(json fields) {
  // `fields` must be a JSON object, as a string key on an array throws. A braced list of pairs
  // that start with a string becomes one, even with the single pair of UserJson.
  fields["ok"] = true;
  return fields;
}

}  // namespace

void PrintObject(const ObjectInfo& object, std::ostream& out) {
  // Stored text goes through TerminalText on its way out; the severity label is made from a number
  // and is written as it is.
  out << "class:      " << TerminalText(object.class_name) << '\n'
      << "name:       " << TerminalText(object.name) << '\n'
      << "severity:   " << SeverityLabel(object.severity) << '\n'
      << "status:     " << TerminalText(StatusLabel(object.status_no, object.status_text)) << '\n'
      << "updated:    " << TerminalText(UpdatedLabel(object)) << '\n';
}

StreamedTable ObjectTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"CLASS", "NAME", "SEVERITY", "STATUS", "UPDATED"}, style, out);
  // Columns count from 0, so 4 is UPDATED and must change if a column is added before it.
  table.KeepUncut(4, Table::kTimeWidth);  // the time before " by USER"
  return table;
}

namespace {

// The labels below, written into a cell that keeps its room from row to
// row of a listing.
void AppendSeverityLabel(std::int32_t severity, std::string* cell) {
  // Built once, on the first call, so that rows with a usual severity copy a ready label instead
  // of making a new string each time.
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> labels;
    for (std::int32_t i = 0; i < kSeverityColourCount; ++i) labels.push_back(SeverityLabel(i));
    return labels;
  }();
  // The range is checked before the cast, since -1 as a size_t would be a huge index. Other
  // severities get their label made on the spot.
  if (severity >= 0 && severity < kSeverityColourCount) {
    *cell += kLabels[static_cast<std::size_t>(severity)];
  } else {
    *cell += SeverityLabel(severity);
  }
}

}  // namespace

void ObjectRow(const ObjectInfo& object, std::vector<std::string>* cells) {
  cells->resize(5);
  std::vector<std::string>& row = *cells;
  row[0].assign(object.class_name);
  row[1].assign(object.name);
  // The Append functions add to what is there: without the clear, a second row would show the
  // first row's label followed by its own.
  row[2].clear();
  AppendSeverityLabel(object.severity, &row[2]);
  row[3].clear();
  AppendStatusLabel(object.status_no, object.status_text, &row[3]);
  PutUpdatedLabel(object, &row[4]);
}

StreamedTable HistoryTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"AT", "BY", "SEVERITY", "STATUS"}, style, out);
  table.KeepUncut(0);
  return table;
}

void HistoryRow(const HistoryEntry& entry, std::vector<std::string>* cells) {
  cells->resize(4);
  std::vector<std::string>& row = *cells;
  row[0].assign(entry.at);
  row[1].assign(entry.by);
  row[2].clear();
  AppendSeverityLabel(entry.severity, &row[2]);
  row[3].clear();
  AppendStatusLabel(entry.status_no, entry.status_text, &row[3]);
}

StreamedTable ChangeTable(const OutputStyle& style, std::ostream& out) {
  StreamedTable table({"AT", "BY", "CLASS", "NAME", "SEVERITY", "STATUS"}, style, out);
  table.KeepUncut(0);
  return table;
}

void ChangeRow(const ChangeEntry& c, std::vector<std::string>* cells) {
  cells->resize(6);
  std::vector<std::string>& row = *cells;
  row[0].assign(c.at);
  row[1].assign(c.by);
  row[2].assign(c.class_name);
  row[3].assign(c.object_name);
  if (c.removed) row[3] += " (removed)";
  // The values before, "?" where they are not known.
  row[4].clear();
  // Tests whether a value is there, not what it is: a known severity of 0 gets its label, and only
  // a missing one gives "?". An unknown severity before thus reads "? -> " and then the new label.
  if (c.severity_before) {
    AppendSeverityLabel(*c.severity_before, &row[4]);
  } else {
    row[4] += '?';
  }
  row[4] += " -> ";
  AppendSeverityLabel(c.severity, &row[4]);
  row[5].clear();
  if (c.status_before) {
    AppendStatusLabel(*c.status_before, c.status_text_before, &row[5]);
  } else {
    row[5] += '?';
  }
  row[5] += " -> ";
  AppendStatusLabel(c.status_no, c.status_text, &row[5]);
}

json NamesJson(const std::vector<std::string>& names) { return names; }

json StatusTextsJson(const std::vector<StatusText>& texts) {
  // Starting from an array makes an empty list come out as [], where a default json value would be
  // null.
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
  // A server has no password cost in its report, and other kinds have no insecure_transport: the
  // keys are left out rather than set to null, so readers must look at "kind" first.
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
    // An unknown size is null, so the key is present for each repository. Both branches are
    // wrapped in json because the conditional needs one common type.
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
  // Findings are gathered in one flat list, each naming its check. If the second of three checks
  // has two findings, "checks" has three entries, the second with "sound" false and a null note,
  // "findings" has two, and the whole is not sound.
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

// The object is nested under "object", unlike in ObjectAddedJson, whose fields stand beside "ok".
json ObjectSetJson(const ObjectInfo& object) { return Report({{"object", ObjectJson(object)}}); }

json BackupJson(const std::string& repository, const std::string& file) {
  return Report({{"repository", repository}, {"file", file}});
}

json PrunedJson(std::int64_t pruned) { return Report({{"pruned", pruned}}); }

json CostSetJson(const std::string& repository, const PasswordCost& cost, double sign_on_seconds) {
  // The cost uses the same two key names as InfoJson, so a change to one must be made in both.
  return Report({{"repository", repository},
                 {"password_ops", cost.ops},
                 {"password_memory_bytes", cost.memory},
                 {"sign_on_seconds", sign_on_seconds}});
}

json ImportedJson(std::int64_t imported, std::int64_t classes_created) {
  return Report({{"imported", imported}, {"classes_created", classes_created}});
}

}  // namespace cawv::admin
