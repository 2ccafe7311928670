// The severity and status of an entry as people read them, and the counts
// of a summary, in cawvadmin's tables and on cawvweb's pages alike.
#ifndef CAWV_DOCUMENTS_LABELS_H_
#define CAWV_DOCUMENTS_LABELS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin_types.h"

namespace cawv::documents {

// The colour that a severity code stands for; "unknown" outside 0 to 6.
const char* SeverityName(std::int32_t severity);

// "5 (Critical Red)"
std::string SeverityLabel(std::int32_t severity);

// "3 (Running)", or "3" when no text maps to the number.
std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text);
// The same, appended to `cell`, which keeps its room from row to row.
void AppendStatusLabel(std::int32_t number, const std::optional<std::string>& text,
                       std::string* cell);

// The counts that occur (of more than no object), in the order given.
std::vector<SeverityCount> OccurringCounts(const std::vector<SeverityCount>& counts);
// Every class's counts summed, ascending by severity.
std::vector<SeverityCount> AllClassCounts(const std::vector<ClassCounts>& classes);
std::int64_t TotalObjects(const std::vector<SeverityCount>& counts);

}  // namespace cawv::documents

#endif  // CAWV_DOCUMENTS_LABELS_H_
