// The severity and status of an entry as people read them, in cawvadmin's
// tables and on cawvweb's pages alike.
#ifndef CAWV_DOCUMENTS_LABELS_H_
#define CAWV_DOCUMENTS_LABELS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace cawv::documents {

// "5 (Critical Red)"
std::string SeverityLabel(std::int32_t severity);

// "3 (Running)", or "3" when no text maps to the number.
std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text);
// The same, appended to `cell`, which keeps its room from row to row.
void AppendStatusLabel(std::int32_t number, const std::optional<std::string>& text,
                       std::string* cell);

}  // namespace cawv::documents

#endif  // CAWV_DOCUMENTS_LABELS_H_
