// How cawvadmin shows repository contents: as text for people, as JSON for
// scripts (--json).
#ifndef CAWV_ADMIN_OUTPUT_H_
#define CAWV_ADMIN_OUTPUT_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "local_repository.h"

namespace cawv::admin {

// The colour that a severity code stands for; "unknown" outside 0 to 6.
const char* SeverityName(std::int32_t severity);

// "5 (Critical Red)"
std::string SeverityLabel(std::int32_t severity);

// Rows shown in columns as wide as their widest cell, below a header row.
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  // The row has as many cells as the header.
  void AddRow(std::vector<std::string> row);
  // "(none)" alone when there are no rows.
  void Print(std::ostream& out) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// The labelled block of `object show`.
void PrintObject(const ObjectInfo& object, std::ostream& out);

// A table of objects, one a row, for `object list`.
void PrintObjects(const std::vector<ObjectInfo>& objects, std::ostream& out);

nlohmann::json ObjectJson(const ObjectInfo& object);
nlohmann::json HistoryJson(const std::vector<HistoryEntry>& history);

// The document and a newline. Bytes that are not UTF-8 are replaced rather
// than making the command fail after it has done its work.
void PrintJson(const nlohmann::json& document, std::ostream& out);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OUTPUT_H_
