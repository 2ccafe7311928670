/*
 * Turns severity and status numbers into labels and adds up the object counts of summaries.
 * AllClassCounts passes each class through OccurringCounts before summing, and StatusLabel is
 * AppendStatusLabel run on an empty string.
 */
#include "labels.h"

#include <charconv>
#include <map>

#include "cawvapi_severity.h"

namespace cawv::documents {

const char* SeverityName(std::int32_t severity) {
  // Keeps the index inside the name table for negative codes as well as large ones.
  if (severity < 0 || severity >= kSeverityColourCount) return "unknown";
  return kSeverityColourNames[severity];
}

std::vector<SeverityCount> OccurringCounts(const std::vector<SeverityCount>& counts) {
  std::vector<SeverityCount> occurring;
  for (const SeverityCount& count : counts) {
    if (count.objects > 0) occurring.push_back(count);
  }
  return occurring;
}

std::vector<SeverityCount> AllClassCounts(const std::vector<ClassCounts>& classes) {
  // The map's key order gives the ascending result. Classes with {2: 3} and {2: 4, 5: 0} yield {2:
  // 7}; severity 5 never gets an entry.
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

std::string SeverityLabel(std::int32_t severity) {
  return std::to_string(severity) + " (" + SeverityName(severity) + ")";
}

void AppendStatusLabel(std::int32_t number, const std::optional<std::string>& text,
                       std::string* cell) {
  // The longest value, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
  char digits[16];  // an int32 in decimal
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  cell->append(digits, end);
  if (text) {
    *cell += " (";
    *cell += *text;
    *cell += ')';
  }
}

std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text) {
  std::string label;
  AppendStatusLabel(number, text, &label);
  return label;
}

}  // namespace cawv::documents
