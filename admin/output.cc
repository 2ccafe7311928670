#include "output.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace cawv::admin {
namespace {

constexpr const char* kSeverityNames[] = {
    "Normal Green",     // 0
    "No color change",  // 1
    "Warning Yellow",   // 2
    "Minor Yellow",     // 3
    "Major Yellow",     // 4
    "Critical Red",     // 5
    "Down Black",       // 6
};

std::string StatusLabel(const ObjectInfo& object) {
  std::string label = std::to_string(object.status_no);
  if (object.status_text) label += " (" + *object.status_text + ")";
  return label;
}

std::string UpdatedLabel(const ObjectInfo& object) {
  if (object.updated_at.empty()) return "never";
  return object.updated_at + " by " + object.updated_by;
}

nlohmann::json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

const char* SeverityName(std::int32_t severity) {
  constexpr std::int32_t kCount = sizeof kSeverityNames / sizeof kSeverityNames[0];
  if (severity < 0 || severity >= kCount) return "unknown";
  return kSeverityNames[severity];
}

std::string SeverityLabel(std::int32_t severity) {
  return std::to_string(severity) + " (" + SeverityName(severity) + ")";
}

Table::Table(std::vector<std::string> header) : header_(std::move(header)) {}

void Table::AddRow(std::vector<std::string> row) {
  row.resize(header_.size());
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const {
  if (rows_.empty()) {
    out << "(none)\n";
    return;
  }
  std::vector<std::size_t> widths;
  for (const std::string& cell : header_) widths.push_back(cell.size());
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  auto print_row = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last column is not padded, so that lines carry no trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << '\n';
  };
  print_row(header_);
  for (const auto& row : rows_) print_row(row);
}

void PrintObject(const ObjectInfo& object, std::ostream& out) {
  out << "class:      " << object.class_name << '\n'
      << "name:       " << object.name << '\n'
      << "severity:   " << SeverityLabel(object.severity) << '\n'
      << "status:     " << StatusLabel(object) << '\n'
      << "updated:    " << UpdatedLabel(object) << '\n';
}

void PrintObjects(const std::vector<ObjectInfo>& objects, std::ostream& out) {
  Table table({"CLASS", "NAME", "SEVERITY", "STATUS", "UPDATED"});
  for (const ObjectInfo& object : objects) {
    table.AddRow({object.class_name, object.name, SeverityLabel(object.severity),
                  StatusLabel(object), UpdatedLabel(object)});
  }
  table.Print(out);
}

nlohmann::json ObjectJson(const ObjectInfo& object) {
  return {
      {"class", object.class_name},
      {"name", object.name},
      {"severity", object.severity},
      {"severity_name", SeverityName(object.severity)},
      {"status_no", object.status_no},
      {"status_text", object.status_text ? nlohmann::json(*object.status_text) : nullptr},
      {"updated_by", OrNull(object.updated_by)},
      {"updated_at", OrNull(object.updated_at)},
  };
}

nlohmann::json HistoryJson(const std::vector<HistoryEntry>& history) {
  nlohmann::json entries = nlohmann::json::array();
  for (const HistoryEntry& entry : history) {
    entries.push_back({{"at", entry.at},
                       {"by", entry.by},
                       {"severity", entry.severity},
                       {"status_no", entry.status_no}});
  }
  return entries;
}

void PrintJson(const nlohmann::json& document, std::ostream& out) {
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace cawv::admin
