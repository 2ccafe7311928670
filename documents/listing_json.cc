/*
 * Writes listings and summaries as JSON, with two routes for an entry that must agree in their
 * text. ObjectFields, HistoryFields and ChangeFields feed either sink, so a field added there
 * appears on both routes. DumpedJson sets the layout, two spaces a level, and JsonTextSink copies
 * it by hand, so a change to one needs the same change in the other. JsonArrayWriter streams the
 * elements as they come, and Finish must follow the last of them to close the array.
 */
#include "listing_json.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace cawv::documents {
namespace {

using nlohmann::json;

json SeveritiesJson(const std::vector<SeverityCount>& counts) {
  json severities = json::array();
  for (const SeverityCount& count : counts) {
    severities.push_back({{"severity", count.severity},
                          {"severity_name", SeverityName(count.severity)},
                          {"objects", count.objects}});
  }
  return severities;
}

}  // namespace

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
  // Moves the document out, so the sink is spent after this call.
  json Take() { return std::move(document_); }

 private:
  json document_ = json::object();
};

// The text of a flat object one level into an array, as DumpedJson writes it:
// the fields ordered by name (as json objects keep them), texts escaped as
// nlohmann's serializer escapes them.
class JsonTextSink {
 public:
  void Text(const char* key, std::string_view value) {
    // Printable ASCII without quote or backslash needs no escaping and is copied as it is.
    // Anything else, including bytes of UTF-8 letters, takes the slower way through DumpedJson,
    // which also deals with malformed UTF-8.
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
      fields_.push_back({key, DumpedJson(json(value))});
    }
  }
  void Int(const char* key, std::int64_t value) {
    // The longest int64, "-9223372036854775808", takes 20 characters.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    fields_.push_back({key, std::string(digits, end)});
  }
  void Bool(const char* key, bool value) { fields_.push_back({key, value ? "true" : "false"}); }
  void Null(const char* key) { fields_.push_back({key, "null"}); }

  // Sorting makes the order of the sink calls irrelevant: "name" then "class" comes out as
  // "class", "name". Keys are written unescaped and duplicates are not merged, so each must be
  // plain text and used once per entry.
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
    // The brace and the fields carry the array's indent, but the opening brace does not:
    // AddElementText writes the two spaces before it.
    text += "  }";
    return text;
  }

 private:
  struct Field {
    // Only the pointer is kept, so a key must outlive the sink; the callers here pass string
    // literals.
    const char* key;
    std::string value;
  };
  std::vector<Field> fields_;
};

// An empty string counts as missing here and becomes null, whereas Optional writes a present but
// empty text as "".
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
    // Absent values still get their key, so the entries of a listing all have the same fields.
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
  // Null tells a missing earlier severity apart from one out of range, which SeverityName calls
  // "unknown".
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

json SummaryJson(const std::vector<ClassCounts>& classes) {
  json listed = json::array();
  for (const ClassCounts& counts : classes) {
    // A class whose counts are all zero is still listed, with total 0 and an empty array of
    // severities.
    std::vector<SeverityCount> occurring = OccurringCounts(counts.counts);
    listed.push_back({{"class", counts.class_name},
                      {"total", TotalObjects(occurring)},
                      {"severities", SeveritiesJson(occurring)}});
  }
  std::vector<SeverityCount> all = AllClassCounts(classes);
  // nlohmann reads a braced list as an object when each item is a pair that starts with a string,
  // which is how these nested braces become objects.
  return {{"classes", listed},
          {"all", {{"total", TotalObjects(all)}, {"severities", SeveritiesJson(all)}}}};
}

std::string DumpedJson(const json& document) {
  // The replace handler puts U+FFFD in place of malformed UTF-8, where the default would throw and
  // lose the whole document over one bad name. The false leaves other letters unescaped.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

void PrintJson(const json& document, std::ostream& out) { out << DumpedJson(document) << '\n'; }

void JsonArrayWriter::Add(const json& element) {
  // The separator goes before an element, so the writer need not know which one is last.
  out_ << (empty_ ? "[\n" : ",\n");
  empty_ = false;
  // The element one level in: JSON text holds no newline but those of its
  // layout, so each line gets the indent of the array's elements.
  std::string text = DumpedJson(element);
  std::string indented = "  ";
  indented.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  out_ << indented;
}

// The text must already have its later lines indented for the array, as JsonTextSink leaves them;
// only the first line gets its indent here.
void JsonArrayWriter::AddElementText(std::string_view text) {
  out_ << (empty_ ? "[\n  " : ",\n  ") << text;
  empty_ = false;
}

// With no element the opening bracket was never written, so both brackets are written here.
void JsonArrayWriter::Finish() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

}  // namespace cawv::documents
