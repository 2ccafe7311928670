/*
 * Turns a whole input text, CSV or JSON Lines, into UpdateLine records. ReadUpdates picks the
 * format; CsvReader or ReadJsonLines walks the text, and both share the field names, the mask of
 * required fields and CheckSendable. Trouble comes in two kinds. A malformed record throws
 * BadRecord, which ends the read with one numbered message and no lines; a well-formed record
 * whose texts cannot be sent is kept, with its refusal set.
 */
#include "input_reader.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cawvapi_codes.h"
#include "cawvapi_limits.h"
#include "terminal_text.h"

namespace cawv::sender {
namespace {

using nlohmann::json;

// The fields of a line, by the names that CSV headers and JSON keys use.
enum Field : unsigned { kClass, kName, kSeverity, kStatusText, kFieldCount };
constexpr const char* kFieldNames[kFieldCount] = {"class", "name", "severity", "status_text"};
// Bit i of a mask stands for field i, so this is binary 0111: only status_text may be left out.
constexpr unsigned kRequired = (1u << kClass) | (1u << kName) | (1u << kSeverity);
constexpr std::size_t kShownBytes = 64;
constexpr int kMaxJsonDepth = 8;  // a line is an object of scalars

// A record that is not of the format; what() is the reason.
struct BadRecord : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int FieldNamed(std::string_view name) {
  for (unsigned i = 0; i < kFieldCount; ++i) {
    if (name == kFieldNames[i]) return static_cast<int>(i);
  }
  return -1;
}

std::string Quoted(std::string_view text) { return "\"" + ShownValue(text) + "\""; }

// Names the first required field absent from the mask, in enum order, or gives "" when none is.
// With only class seen (0001) the answer names "name", even if severity is missing too.
std::string MissingFields(unsigned seen, const char* what) {
  for (unsigned i = 0; i < kFieldCount; ++i) {
    if ((kRequired & (1u << i)) != 0 && (seen & (1u << i)) == 0) {
      return std::string("missing ") + what + " \"" + kFieldNames[i] + "\"";
    }
  }
  return "";
}

[[noreturn]] void BadSeverity(const std::string& shown) {
  throw BadRecord("severity must be a whole number from 0 to 2147483647, not " + shown);
}

// Digits only, within 32 bits: what Calvorn2 can be given.
std::int32_t SeverityText(std::string_view text) {
  // Ten digits are the length of 2147483647 and keep the 64-bit sum from overflowing. Leading
  // zeros count towards them: "007" is 7, but eleven digits are refused whatever their value.
  if (text.empty() || text.size() > 10) BadSeverity(Quoted(text));
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') BadSeverity(Quoted(text));
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) BadSeverity(Quoted(text));
  return static_cast<std::int32_t>(value);
}

// Sets the line's refusal when a field cannot reach the repository whole.
void CheckSendable(UpdateLine* line) {
  struct Check {
    const char* what;
    const std::string* text;
    std::size_t most;
  };
  const Check checks[] = {{"class", &line->class_name, kCawvsendMaxClass},
                          {"object name", &line->name, kCawvsendMaxObjectName},
                          {"status text", &line->status_text, kCawvsendMaxStatusText}};
  // The first failing check decides the refusal, as a line holds only one.
  for (const Check& check : checks) {
    if (check.text->find('\0') != std::string::npos) {
      line->refusal = std::string("the ") + check.what + " holds a zero byte";
      line->refusal_rc = CAWV_E_INVALID_ARGUMENT;
      return;
    }
    if (check.text->size() > check.most) {
      line->refusal = std::string("the ") + check.what + " has " +
                      std::to_string(check.text->size()) + " bytes, more than the " +
                      std::to_string(check.most) + " the tools take";
      line->refusal_rc = CAWV_E_TEXT_TOO_LONG;
      return;
    }
  }
  // An empty status text is let through, unlike these two.
  if (line->class_name.empty() || line->name.empty()) {
    line->refusal = line->class_name.empty() ? "the class is empty" : "the object name is empty";
    line->refusal_rc = CAWV_E_INVALID_ARGUMENT;
  }
}

// RFC 4180 without leniency: fields split by commas, records by CRLF or LF,
// a field in quotes may hold commas, line ends and doubled quotes; a quote
// anywhere else, text after a closing quote, a lone CR or a quoted field
// left open is an error. Empty lines are passed over.
class CsvReader {
 public:
  // Keeps only a view of the text and the pointer to the lines, so both must outlive the reader.
  CsvReader(std::string_view text, std::vector<UpdateLine>* lines) : text_(text), lines_(lines) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a spreadsheet's byte order mark
  }

  void Read() {
    std::vector<std::string> fields;
    while (NextRecord(&fields)) {
      if (!header_read_) {
        Header(fields);
      } else {
        Record(fields);
      }
    }
    // Reached when the text is empty or holds nothing but empty lines. A header with no records
    // after it is accepted and gives no lines.
    if (!header_read_) {
      record_line_ = 1;
      throw BadRecord("no header: the first line must name the columns");
    }
  }

  std::uint64_t record_line() const { return record_line_; }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Passes over empty lines; false at the end of the text.
  bool NextRecord(std::vector<std::string>* fields) {
    for (;;) {
      if (AtEnd()) return false;
      if (text_[pos_] == '\n') {
        ++pos_;
        ++line_;
      } else if (text_.compare(pos_, 2, "\r\n") == 0) {
        pos_ += 2;
        ++line_;
      } else {
        break;
      }
    }
    record_line_ = line_;
    fields->clear();
    // A comma promises another field even at the end of the text, so "a," gives two fields, the
    // second empty.
    for (;;) {
      fields->emplace_back();
      std::string& field = fields->back();
      if (!AtEnd() && text_[pos_] == '"') {
        QuotedField(&field);
      } else {
        PlainField(&field);
      }
      if (AtEnd()) return true;
      char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      LineEnd();
      return true;
    }
  }

  void PlainField(std::string* field) {
    std::size_t start = pos_;
    while (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') {
      if (text_[pos_] == '"') throw BadRecord("malformed CSV: a quote in an unquoted field");
      ++pos_;
    }
    // Nothing is trimmed: spaces around a value belong to it, and a column name with a space
    // beside it is unknown.
    field->assign(text_.substr(start, pos_ - start));
  }

  void QuotedField(std::string* field) {
    ++pos_;
    for (;;) {
      if (AtEnd()) throw BadRecord("malformed CSV: a quoted field is not closed");
      char c = text_[pos_++];
      if (c == '"') {
        // A doubled quote stands for one: "a""b" in quotes becomes a"b. A single one closes the
        // field and leaves pos_ on the comma, line end or end of text that NextRecord looks at
        // next.
        if (!AtEnd() && text_[pos_] == '"') {
          *field += '"';
          ++pos_;
          continue;
        }
        if (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') {
          throw BadRecord("malformed CSV: text after a closing quote");
        }
        return;
      }
      // Counted here because LineEnd sees only the line ends between records; without this, later
      // line numbers would lag.
      if (c == '\n') ++line_;
      *field += c;
    }
  }

  void LineEnd() {
    // The field readers stop only at a comma, CR, LF or the end, and NextRecord has dealt with the
    // comma and the end.
    if (text_[pos_] == '\n') {
      ++pos_;
    } else if (text_.compare(pos_, 2, "\r\n") == 0) {
      pos_ += 2;
    } else {
      throw BadRecord("malformed CSV: a carriage return without a line feed");
    }
    ++line_;
  }

  void Header(const std::vector<std::string>& fields) {
    unsigned seen = 0;
    for (const std::string& name : fields) {
      int field = FieldNamed(name);
      if (field < 0) throw BadRecord("unknown column " + Quoted(name));
      if ((seen & (1u << field)) != 0) throw BadRecord("repeated column " + Quoted(name));
      seen |= 1u << field;
      // Columns may come in any order: "severity,class,name" stores kSeverity, kClass, kName, and
      // Record uses the position of a field to find its meaning.
      columns_.push_back(static_cast<Field>(field));
    }
    std::string missing = MissingFields(seen, "column");
    if (!missing.empty()) throw BadRecord(missing);
    header_read_ = true;
  }

  void Record(const std::vector<std::string>& fields) {
    // Must come before the loop, which indexes columns_ by the position of the field.
    if (fields.size() != columns_.size()) {
      throw BadRecord(std::to_string(fields.size()) + " fields where the header has " +
                      std::to_string(columns_.size()));
    }
    UpdateLine line;
    line.line = record_line_;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      switch (columns_[i]) {
        case kClass:
          line.class_name = fields[i];
          break;
        case kName:
          line.name = fields[i];
          break;
        case kSeverity:
          line.severity = SeverityText(fields[i]);
          break;
        case kStatusText:
          line.status_text = fields[i];
          break;
        // FieldNamed gives only numbers below kFieldCount, so this case is never taken; it
        // completes the switch over the enum.
        case kFieldCount:
          break;
      }
    }
    // A bad severity has already thrown and ended the whole read; a text that cannot be sent only
    // marks this line.
    CheckSendable(&line);
    lines_->push_back(std::move(line));
  }

  std::string_view text_;
  std::vector<UpdateLine>* lines_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;
  bool header_read_ = false;
  std::vector<Field> columns_;
};

std::string TypeName(const json& value) {
  return value.is_number() ? "a number" : std::string("a ") + value.type_name();
}

std::string JsonText(const json& object, Field field) {
  const json& value = object.at(kFieldNames[field]);
  if (!value.is_string()) {
    throw BadRecord(std::string(kFieldNames[field]) + " must be a string, not " + TypeName(value));
  }
  return value.get<std::string>();
}

std::int32_t JsonSeverity(const json& object) {
  const json& value = object.at(kFieldNames[kSeverity]);
  // The parser stores integers without a minus sign as unsigned. So -1, 5.0 and 1e3 fail the first
  // test and 2147483648 the second, and all are shown as numbers; a string such as "5" is refused
  // by its type.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT32_MAX) {
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number()) {
    BadSeverity(ShownValue(value.dump()));
  }
  BadSeverity(TypeName(value));
}

void JsonLine(std::string_view text, std::uint64_t number, std::vector<UpdateLine>* lines) {
  unsigned seen = 0;
  // Kept until the parse is over, so that a syntax error later in the line is reported in
  // preference to a bad key.
  std::string problem;
  // parse() keeps only the last of repeated keys; the callback sees each.
  auto check_key = [&](int depth, json::parse_event_t event, json& parsed) {
    // The outermost value starts at depth 0, so eight levels pass and the start of a ninth stops
    // the parse. BadRecord is not a parse_error and goes past the catch below.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw BadRecord("values nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // Depth 1 means the keys of the outermost object. Deeper keys are ignored here, since the
    // value that holds them is refused later for not being a string or number.
    if (depth == 1 && event == json::parse_event_t::key && problem.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      int field = FieldNamed(key);
      if (field < 0) {
        problem = "unknown key " + Quoted(key);
      } else if ((seen & (1u << field)) != 0) {
        problem = "repeated key " + Quoted(key);
      } else {
        seen |= 1u << field;
      }
    }
    // True keeps the value; false would drop it from the result.
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), check_key);
  } catch (const json::parse_error& e) {
    throw BadRecord("malformed JSON at byte " + std::to_string(e.byte) + " of the line");
  }
  if (!value.is_object()) throw BadRecord("not a JSON object");
  if (!problem.empty()) throw BadRecord(problem);
  std::string missing = MissingFields(seen, "key");
  if (!missing.empty()) throw BadRecord(missing);
  UpdateLine line;
  line.line = number;
  line.class_name = JsonText(value, kClass);
  line.name = JsonText(value, kName);
  line.severity = JsonSeverity(value);
  // at() throws for an absent key, so the optional one is tested first; MissingFields has vouched
  // for the other three.
  if ((seen & (1u << kStatusText)) != 0) line.status_text = JsonText(value, kStatusText);
  CheckSendable(&line);
  lines->push_back(std::move(line));
}

void ReadJsonLines(std::string_view text, std::vector<UpdateLine>* lines, std::uint64_t* number) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Blank lines are skipped but still counted. The CR of a CRLF stays in the line, where JSON
    // takes it as white space.
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      // *number already names this line, so when JsonLine throws, ReadUpdates reports the right
      // one.
      JsonLine(line, *number, lines);
    }
    pos = end + 1;
    ++*number;
  }
}

}  // namespace

std::string ShownValue(std::string_view text) {
  if (text.size() <= kShownBytes) return TerminalText(text);
  // text[end] is the first byte left out. If it continues a UTF-8 character, end moves back to
  // where that character starts: one in bytes 63 to 65 is dropped whole, leaving 63 bytes.
  std::size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return TerminalText(text.substr(0, end)) + "\u2026";
}

bool ReadUpdates(std::string_view text, InputFormat format, std::vector<UpdateLine>* lines,
                 std::string* error) {
  lines->clear();
  std::uint64_t number = 1;
  if (format == InputFormat::kCsv) {
    // Declared outside the try so that the handler can still ask it for the line of the bad
    // record.
    CsvReader reader(text, lines);
    try {
      reader.Read();
      return true;
    } catch (const BadRecord& e) {
      number = reader.record_line();
      *error = "line " + std::to_string(number) + ": " + e.what();
    }
  } else {
    try {
      ReadJsonLines(text, lines, &number);
      return true;
    } catch (const BadRecord& e) {
      *error = "line " + std::to_string(number) + ": " + e.what();
    }
  }
  // Records read before the bad one go too, so a caller never gets part of an input.
  lines->clear();
  return false;
}

}  // namespace cawv::sender
