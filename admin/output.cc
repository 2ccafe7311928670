#include "output.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <type_traits>

#include "cawvapi_severity.h"

namespace cawv::admin {
namespace {

using nlohmann::json;

// "2026-03-01T10:00:00Z by alice", or "never", into `cell`.
void PutUpdatedLabel(const ObjectInfo& object, std::string* cell) {
  if (object.updated_at.empty()) {
    cell->assign("never");
    return;
  }
  cell->assign(object.updated_at);
  *cell += " by ";
  *cell += object.updated_by;
}

std::string UpdatedLabel(const ObjectInfo& object) {
  std::string label;
  PutUpdatedLabel(object, &label);
  return label;
}

// "3 (Running)", or "3", appended to `cell`.
void AppendStatusLabel(std::int32_t number, const std::optional<std::string>& text,
                       std::string* cell) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  cell->append(digits, end);
  if (text) {
    *cell += " (";
    *cell += *text;
    *cell += ')';
  }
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
  std::string label;
  AppendStatusLabel(number, text, &label);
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

namespace {

// The labels below, written into a cell that keeps its room from row to
// row of a listing.
void AppendSeverityLabel(std::int32_t severity, std::string* cell) {
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> labels;
    for (std::int32_t i = 0; i < kSeverityColourCount; ++i) labels.push_back(SeverityLabel(i));
    return labels;
  }();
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

namespace {

// The fields of a listing's entry are told once, to a sink: one that builds
// a json object (ObjectJson and the others), or one that writes the
// element's text straight away (AddObject and the others), since a listing
// of millions of rows should not build a json object for each.
class JsonObjectSink {
 public:
  void Text(const char* key, std::string_view value) { document_[key] = value; }
  void Int(const char* key, std::int64_t value) { document_[key] = value; }
  void Bool(const char* key, bool value) { document_[key] = value; }
  void Null(const char* key) { document_[key] = nullptr; }
  json Take() { return std::move(document_); }

 private:
  json document_ = json::object();
};

// The text of a flat object one level into an array, as Dumped writes it:
// the fields ordered by name (as json objects keep them), texts escaped as
// nlohmann's serializer escapes them.
class JsonTextSink {
 public:
  void Text(const char* key, std::string_view value) {
    bool plain = std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) {
      std::string quoted;
      quoted.reserve(value.size() + 2);
      quoted += '"';
      quoted += value;
      quoted += '"';
      fields_.push_back({key, std::move(quoted)});
    } else {
      fields_.push_back({key, Dumped(json(value))});
    }
  }
  void Int(const char* key, std::int64_t value) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    fields_.push_back({key, std::string(digits, end)});
  }
  void Bool(const char* key, bool value) { fields_.push_back({key, value ? "true" : "false"}); }
  void Null(const char* key) { fields_.push_back({key, "null"}); }

  std::string Text() {
    std::sort(fields_.begin(), fields_.end(), [](const Field& a, const Field& b) {
      return std::string_view(a.key) < std::string_view(b.key);
    });
    std::string text = "{\n";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      text += "    \"";
      text += fields_[i].key;
      text += "\": ";
      text += fields_[i].value;
      text += i + 1 < fields_.size() ? ",\n" : "\n";
    }
    text += "  }";
    return text;
  }

 private:
  struct Field {
    const char* key;
    std::string value;
  };
  std::vector<Field> fields_;
};

template <typename Sink>
void TextOrNull(Sink& sink, const char* key, const std::string& text) {
  if (text.empty()) {
    sink.Null(key);
  } else {
    sink.Text(key, text);
  }
}

template <typename Sink, typename Value>
void Optional(Sink& sink, const char* key, const std::optional<Value>& value) {
  if (!value) {
    sink.Null(key);
  } else if constexpr (std::is_same_v<Value, std::string>) {
    sink.Text(key, *value);
  } else {
    sink.Int(key, *value);
  }
}

template <typename Sink>
void ObjectFields(const ObjectInfo& object, Sink& sink) {
  sink.Text("class", object.class_name);
  sink.Text("name", object.name);
  sink.Int("severity", object.severity);
  sink.Text("severity_name", SeverityName(object.severity));
  sink.Int("status_no", object.status_no);
  Optional(sink, "status_text", object.status_text);
  TextOrNull(sink, "updated_by", object.updated_by);
  TextOrNull(sink, "updated_at", object.updated_at);
}

template <typename Sink>
void HistoryFields(const HistoryEntry& entry, Sink& sink) {
  sink.Text("at", entry.at);
  sink.Text("by", entry.by);
  sink.Int("severity", entry.severity);
  sink.Int("status_no", entry.status_no);
  Optional(sink, "status_text", entry.status_text);
}

template <typename Sink>
void ChangeFields(const ChangeEntry& c, Sink& sink) {
  sink.Text("at", c.at);
  sink.Text("by", c.by);
  sink.Text("class", c.class_name);
  sink.Text("name", c.object_name);
  sink.Bool("removed", c.removed);
  Optional(sink, "severity_before", c.severity_before);
  if (c.severity_before) {
    sink.Text("severity_name_before", SeverityName(*c.severity_before));
  } else {
    sink.Null("severity_name_before");
  }
  sink.Int("severity", c.severity);
  sink.Text("severity_name", SeverityName(c.severity));
  Optional(sink, "status_no_before", c.status_before);
  Optional(sink, "status_text_before", c.status_text_before);
  sink.Int("status_no", c.status_no);
  Optional(sink, "status_text", c.status_text);
}

template <typename Entry>
json JsonOf(const Entry& entry, void (*fields)(const Entry&, JsonObjectSink&)) {
  JsonObjectSink sink;
  fields(entry, sink);
  return sink.Take();
}

template <typename Entry>
void AddTo(JsonArrayWriter& writer, const Entry& entry,
           void (*fields)(const Entry&, JsonTextSink&)) {
  JsonTextSink sink;
  fields(entry, sink);
  writer.AddElementText(sink.Text());
}

}  // namespace

json ObjectJson(const ObjectInfo& object) { return JsonOf(object, ObjectFields<JsonObjectSink>); }
json HistoryJson(const HistoryEntry& entry) { return JsonOf(entry, HistoryFields<JsonObjectSink>); }
json ChangeJson(const ChangeEntry& change) { return JsonOf(change, ChangeFields<JsonObjectSink>); }

void AddObject(JsonArrayWriter& writer, const ObjectInfo& object) {
  AddTo(writer, object, ObjectFields<JsonTextSink>);
}
void AddHistory(JsonArrayWriter& writer, const HistoryEntry& entry) {
  AddTo(writer, entry, HistoryFields<JsonTextSink>);
}
void AddChange(JsonArrayWriter& writer, const ChangeEntry& change) {
  AddTo(writer, change, ChangeFields<JsonTextSink>);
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

void JsonArrayWriter::AddElementText(std::string_view text) {
  out_ << (empty_ ? "[\n  " : ",\n  ") << text;
  empty_ = false;
}

void JsonArrayWriter::Finish() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

}  // namespace cawv::admin
