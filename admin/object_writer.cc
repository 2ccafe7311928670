#include "object_writer.h"

#include <nlohmann/json.hpp>

#include "admin_error.h"

namespace cawv::admin {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string CsvField(std::string_view text) {
  bool quote = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  quote = quote || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

void ObjectWriter::Begin() {
  begun_ = true;
  if (format_ == ObjectFormat::kCsv) out_ << "class,name,severity,status_no\n";
}

void ObjectWriter::Write(const ObjectRecord& object) {
  if (!begun_) Begin();
  if (format_ == ObjectFormat::kCsv) {
    line_ = CsvField(object.class_name);
    line_ += ',';
    line_ += CsvField(object.name);
    line_ += ',';
    line_ += std::to_string(object.severity);
    line_ += ',';
    line_ += std::to_string(object.status_no);
  } else {
    // nlohmann keeps keys sorted, which happens to be the order of the CSV
    // columns too.
    nlohmann::json record = {{"class", object.class_name},
                             {"name", object.name},
                             {"severity", object.severity},
                             {"status_no", object.status_no}};
    line_ = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  line_ += '\n';
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  // A reader that went away (a closed pipe) ends the export, rather than
  // the export reading the rest of the repository for nobody.
  if (!out_) throw AdminError("cannot write to standard output");
}

void ObjectWriter::Finish() {
  if (!begun_) Begin();
}

}  // namespace cawv::admin
