// The record formats of bulk import and export.
#ifndef CAWV_ADMIN_OBJECT_FORMAT_H_
#define CAWV_ADMIN_OBJECT_FORMAT_H_

#include <string>

namespace cawv::admin {

enum class ObjectFormat {
  kCsv,        // RFC 4180, a header naming the columns
  kJsonLines,  // one JSON object a line
};

// The names that --format takes.
inline constexpr const char* kCsvFormatName = "csv";
inline constexpr const char* kJsonLinesFormatName = "jsonl";

// Only for names the command line has accepted.
inline ObjectFormat ObjectFormatNamed(const std::string& name) {
  return name == kJsonLinesFormatName ? ObjectFormat::kJsonLines : ObjectFormat::kCsv;
}

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OBJECT_FORMAT_H_
