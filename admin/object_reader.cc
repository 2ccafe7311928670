#include "object_reader.h"

#include <csv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin_error.h"
#include "names.h"
#include "numbers.h"

namespace cawv::admin {
namespace {

using documents::ParseWholeNumber;

using nlohmann::json;
using AddObject = std::function<void(const ObjectRecord&, std::uint64_t line)>;

constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kChunkSize = 64 * 1024;

// The fields of an object, by the names that CSV headers and JSON keys use.
enum Field : unsigned { kClass, kName, kSeverity, kStatusNo, kFieldCount };
constexpr const char* kFieldNames[kFieldCount] = {"class", "name", "severity", "status_no"};
constexpr Field kRequiredFields[] = {kClass, kName};

int FieldNamed(std::string_view name) {
  for (unsigned i = 0; i < kFieldCount; ++i) {
    if (name == kFieldNames[i]) return static_cast<int>(i);
  }
  return -1;
}

// How much of an offending value a message shows, and how deep a JSON
// line may nest: a line is an object of scalars, so 32 levels leave room
// for any mistake worth naming while keeping every step over the value
// shallow.
constexpr std::size_t kShownCharacters = 60;
constexpr int kMaxJsonDepth = 32;

// The first characters of a long text and "…", cut between UTF-8
// characters: kShownCharacters in all, at most 4 bytes each however
// malformed the text. Left unescaped: the tool escapes every message as a
// whole when it writes it.
std::string Beginning(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t shown = 1; shown < kShownCharacters && end < text.size(); ++shown) {
    std::size_t next = end + 1;
    while (next < text.size() && next - end < 4 &&
           (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
      ++next;
    }
    end = next;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

// A value as a message shows it: whole when it is short, else what it is,
// its size and its first characters, so that a line of megabytes gives a
// message of one short line.
std::string Shown(std::string_view kind, std::string_view text) {
  if (text.size() <= kShownCharacters) return std::string(text);
  return std::string(kind) + " of " + std::to_string(text.size()) + " bytes beginning " +
         Beginning(text);
}

// Quoted, or for a long text its length and beginning.
std::string QuotedShort(std::string_view text) {
  if (text.size() <= kShownCharacters) return Quoted(text);
  return "a text of " + std::to_string(text.size()) + " bytes beginning \"" + Beginning(text);
}

[[noreturn]] void BadNumber(Field field, const std::string& shown) {
  throw AdminError(std::string(kFieldNames[field]) + " must be a whole number from " +
                   std::to_string(kInt32Min) + " to " + std::to_string(kInt32Max) + ", not " +
                   shown);
}

class RecordReader {
 public:
  explicit RecordReader(const AddObject& add) : add_(add) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  virtual ~RecordReader() = default;

  virtual void Feed(const char* data, std::size_t size) = 0;
  // After the last Feed.
  virtual void Finish() = 0;

  std::uint64_t records() const { return records_; }

 protected:
  void Add(const ObjectRecord& record, std::uint64_t line) {
    add_(record, line);
    ++records_;
  }

 private:
  const AddObject& add_;
  std::uint64_t records_ = 0;
};

// libcsv finds the fields and records; around it, this counts the lines so
// that every error can say where its record began. The parser is fed one
// line-end-terminated piece at a time: a record can only start at the
// beginning of a piece, and its callbacks run while that piece is parsed.
class CsvReader final : public RecordReader {
 public:
  explicit CsvReader(const AddObject& add) : RecordReader(add) {
    // Strict: a stray quote is an error rather than a guess at what was
    // meant. STRICT_FINI: so is a quoted field still open at the end.
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) {
      throw AdminError("cannot start the CSV parser");
    }
    // Names may begin or end with blanks, which libcsv would drop from
    // unquoted fields.
    csv_set_space_func(&parser_, [](unsigned char) { return 0; });
  }
  ~CsvReader() override { csv_free(&parser_); }

  void Feed(const char* data, std::size_t size) override {
    if (!start_checked_) {
      // A byte order mark, as spreadsheets write it, would otherwise become
      // part of the first column's name.
      static constexpr std::string_view kBom = "\xEF\xBB\xBF";
      std::size_t take = std::min(size, kBom.size() - start_.size());
      start_.append(data, take);
      data += take;
      size -= take;
      if (start_ == kBom) {
        start_.clear();
        start_checked_ = true;
      } else if (start_.size() == kBom.size() || kBom.compare(0, start_.size(), start_) != 0) {
        ParseStart();
      } else {
        return;  // so far a prefix of the mark
      }
    }
    Parse(data, size);
  }

  void Finish() override {
    if (!start_checked_) ParseStart();
    int rc = csv_fini(&parser_, OnField, OnRecordEnd, this);
    if (rc != 0) throw LineError(record_line_, "malformed CSV: a quoted field is not closed");
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void ParseStart() {
    start_checked_ = true;
    std::string start;
    start.swap(start_);
    Parse(start.data(), start.size());
  }

  void Parse(const char* data, std::size_t size) {
    const char* end = data + size;
    while (data < end) {
      // A CR that no LF follows ends a line of its own.
      if (after_cr_ && *data != '\n') ++line_;
      after_cr_ = false;
      if (!in_record_ && *data != '\r' && *data != '\n') {
        in_record_ = true;
        record_line_ = line_;
      }
      const char* stop = data;
      while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
      if (stop < end) ++stop;
      std::size_t length = static_cast<std::size_t>(stop - data);
      std::size_t parsed = csv_parse(&parser_, data, length, OnField, OnRecordEnd, this);
      if (failure_) std::rethrow_exception(failure_);
      if (parsed != length) throw LineError(record_line_, ParseErrorText());
      if (stop[-1] == '\n') {
        ++line_;
      } else if (stop[-1] == '\r') {
        after_cr_ = true;
      }
      data = stop;
    }
  }

  std::string ParseErrorText() {
    int error = csv_error(&parser_);
    if (error == CSV_EPARSE) {
      return "malformed CSV: a quote in an unquoted field, or text after a closing quote";
    }
    return std::string("cannot read the CSV: ") + csv_strerror(error);
  }

  // libcsv is C: nothing may be thrown through it. A failure is kept, the
  // rest of the piece is passed over, and Parse throws it afterwards.
  static void OnField(void* text, std::size_t size, void* data) {
    auto* reader = static_cast<CsvReader*>(data);
    if (reader->failure_) return;
    reader->Guarded([&] { reader->TakeField(std::string_view(static_cast<char*>(text), size)); });
  }

  static void OnRecordEnd(int, void* data) {
    auto* reader = static_cast<CsvReader*>(data);
    reader->in_record_ = false;
    if (!reader->failure_) reader->Guarded([&] { reader->EndRecord(); });
    reader->field_count_ = 0;
  }

  template <typename Action>
  void Guarded(const Action& action) {
    try {
      action();
    } catch (const std::exception& e) {
      failure_ = std::make_exception_ptr(LineError(record_line_, e.what()));
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  void TakeField(std::string_view text) {
    std::size_t index = field_count_++;
    if (!header_read_) {
      int field = FieldNamed(text);
      if (field < 0) throw AdminError("unknown column " + QuotedShort(text));
      for (Field column : columns_) {
        if (column == static_cast<Field>(field))
          throw AdminError("repeated column " + QuotedShort(text));
      }
      columns_.push_back(static_cast<Field>(field));
    } else if (index < columns_.size()) {
      fields_[index].assign(text.data(), text.size());
    }
  }

  void EndRecord() {
    if (!header_read_) {
      for (Field required : kRequiredFields) {
        bool present = false;
        for (Field column : columns_) present = present || column == required;
        if (!present) throw AdminError("missing column " + QuotedShort(kFieldNames[required]));
      }
      header_read_ = true;
      fields_.resize(columns_.size());
      return;
    }
    if (field_count_ != columns_.size()) {
      throw AdminError(std::to_string(field_count_) + " fields where the header has " +
                       std::to_string(columns_.size()));
    }
    ObjectRecord record;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const std::string& text = fields_[i];
      switch (columns_[i]) {
        case kClass:
          record.class_name = text;
          break;
        case kName:
          record.name = text;
          break;
        case kSeverity:
          record.severity = Number(kSeverity, text);
          break;
        case kStatusNo:
          record.status_no = Number(kStatusNo, text);
          break;
        case kFieldCount:
          break;
      }
    }
    Add(record, record_line_);
  }

  // Empty is the default of `object add`, 0.
  static std::int32_t Number(Field field, const std::string& text) {
    if (text.empty()) return 0;
    std::optional<long long> value = ParseWholeNumber(text, kInt32Min, kInt32Max);
    if (!value) BadNumber(field, QuotedShort(text));
    return static_cast<std::int32_t>(*value);
  }

  csv_parser parser_;
  bool start_checked_ = false;
  std::string start_;  // the first bytes, until it is clear whether they are a byte order mark
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;
  bool in_record_ = false;
  bool after_cr_ = false;
  bool header_read_ = false;
  std::vector<Field> columns_;
  std::vector<std::string> fields_;  // reused, so that their buffers are too
  std::size_t field_count_ = 0;
  std::exception_ptr failure_;
};

class JsonLinesReader final : public RecordReader {
 public:
  using RecordReader::RecordReader;

  void Feed(const char* data, std::size_t size) override {
    const char* end = data + size;
    while (data < end) {
      const void* found = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
      if (found == nullptr) {
        pending_.append(data, end);
        return;
      }
      const char* newline = static_cast<const char*>(found);
      if (pending_.empty()) {
        Line(std::string_view(data, static_cast<std::size_t>(newline - data)));
      } else {
        pending_.append(data, newline);
        Line(pending_);
        pending_.clear();
      }
      ++line_;
      data = newline + 1;
    }
  }

  // The last line needs no line end.
  void Finish() override {
    if (!pending_.empty()) Line(pending_);
  }

 private:
  void Line(std::string_view text) {
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
    try {
      Record(text);
    } catch (const std::exception& e) {
      throw LineError(line_, e.what());
    }
  }

  void Record(std::string_view text) {
    unsigned seen = 0;
    std::string problem;
    // parse() keeps only the last of repeated keys; the callback sees each.
    auto check_key = [&](int depth, json::parse_event_t event, json& parsed) {
      if ((event == json::parse_event_t::object_start ||
           event == json::parse_event_t::array_start) &&
          depth >= kMaxJsonDepth) {
        throw AdminError("values nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
      if (depth == 1 && event == json::parse_event_t::key && problem.empty()) {
        int field = FieldNamed(parsed.get_ref<const std::string&>());
        if (field < 0) {
          problem = "unknown key " + Shown(parsed);
        } else if ((seen & (1u << field)) != 0) {
          problem = "repeated key " + Shown(parsed);
        } else {
          seen |= 1u << field;
        }
      }
      return true;
    };
    json value;
    try {
      value = json::parse(text.data(), text.data() + text.size(), check_key);
    } catch (const json::parse_error& e) {
      throw AdminError(MalformedJson(e));
    }
    if (!value.is_object()) throw AdminError("not a JSON object");
    if (!problem.empty()) throw AdminError(problem);
    for (Field required : kRequiredFields) {
      if ((seen & (1u << required)) == 0) {
        throw AdminError("missing key " + QuotedShort(kFieldNames[required]));
      }
    }
    ObjectRecord record;
    record.class_name = Text(value, kClass);
    record.name = Text(value, kName);
    if ((seen & (1u << kSeverity)) != 0) record.severity = Number(value, kSeverity);
    if ((seen & (1u << kStatusNo)) != 0) record.status_no = Number(value, kStatusNo);
    Add(record, line_);
  }

  static std::string Shown(const json& value) {
    return admin::Shown(KindOf(value), value.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  static const char* KindOf(const json& value) {
    switch (value.type()) {
      case json::value_t::object:
        return "an object";
      case json::value_t::array:
        return "an array";
      case json::value_t::string:
        return "a string";
      default:
        return "a value";
    }
  }

  // The parser counts its own lines, always 1 here; only the column tells.
  static std::string MalformedJson(const json::parse_error& e) {
    std::string message = e.what();
    // The parser quotes the token it stopped at, which may be as long as
    // the line.
    static constexpr std::string_view kToken = "; last read: '";
    std::size_t token = message.find(kToken);
    if (token != std::string::npos) {
      token += kToken.size();
      std::size_t end = message.rfind("'; expected");
      if (end == std::string::npos || end < token) end = message.rfind('\'');
      if (end != std::string::npos && end >= token && end - token > kShownCharacters) {
        message.replace(token, end - token,
                        Beginning(std::string_view(message).substr(token, end - token)));
      }
    }
    static constexpr std::string_view kPlace = "parse error at line 1, ";
    std::size_t place = message.find(kPlace);
    if (place == std::string::npos) return "malformed JSON: " + message;
    return "malformed JSON at " + message.substr(place + kPlace.size());
  }

  static std::string_view Text(const json& object, Field field) {
    const json& value = object.at(kFieldNames[field]);
    if (!value.is_string()) {
      throw AdminError(std::string(kFieldNames[field]) + " must be a string, not " + Shown(value));
    }
    return value.get_ref<const std::string&>();
  }

  static std::int32_t Number(const json& object, Field field) {
    const json& value = object.at(kFieldNames[field]);
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kInt32Max)) {
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
      }
    } else if (value.is_number_integer()) {
      std::int64_t number = value.get<std::int64_t>();
      if (number >= kInt32Min && number <= kInt32Max) return static_cast<std::int32_t>(number);
    }
    BadNumber(field, Shown(value));
  }

  std::string pending_;  // a line that the next chunk continues
  std::uint64_t line_ = 1;
};

}  // namespace

AdminError LineError(std::uint64_t line, const std::string& reason) {
  return AdminError("line " + std::to_string(line) + ": " + reason);
}

std::uint64_t ReadObjects(InputFile& input, ObjectFormat format,
                          const std::function<void(const ObjectRecord&)>& add,
                          ProgressBar& progress) {
  return ReadObjects(
      input, format, [&add](const ObjectRecord& record, std::uint64_t) { add(record); }, progress);
}

std::uint64_t ReadObjects(InputFile& input, ObjectFormat format, const AddObject& add,
                          ProgressBar& progress) {
  std::unique_ptr<RecordReader> reader;
  if (format == ObjectFormat::kCsv) {
    reader = std::make_unique<CsvReader>(add);
  } else {
    reader = std::make_unique<JsonLinesReader>(add);
  }
  std::vector<char> buffer(kChunkSize);
  std::uint64_t bytes = 0;
  while (std::size_t got = input.Read(buffer.data(), buffer.size())) {
    bytes += got;
    reader->Feed(buffer.data(), got);
    progress.Update(bytes, reader->records());
  }
  reader->Finish();
  return reader->records();
}

}  // namespace cawv::admin
