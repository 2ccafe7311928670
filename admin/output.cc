#include "output.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "cawvapi_severity.h"

namespace cawv::admin {
namespace {

constexpr char kEllipsis[] = "\xe2\x80\xa6";  // U+2026, the mark of a cut cell

void AppendHex(unsigned char byte, const char* prefix, std::string* shown) {
  constexpr char kDigits[] = "0123456789abcdef";
  *shown += prefix;
  *shown += kDigits[byte >> 4];
  *shown += kDigits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence of two or more bytes that
// begins text[i], or 0: overlong forms, surrogates and code points above
// U+10FFFF are not well-formed, so that no other spelling of a control
// character slips through.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

// The bytes of the code point or escape that begins shown[i]; see
// TerminalText for the escapes it makes.
std::size_t UnitLength(std::string_view shown, std::size_t i) {
  std::size_t length = 1;
  if (shown[i] == '\\' && i + 1 < shown.size()) {
    switch (shown[i + 1]) {
      case 'x':
        length = 4;
        break;
      case 'u':
        length = 6;
        break;
      default:
        length = 2;
    }
  } else {
    while (i + length < shown.size() &&
           (static_cast<unsigned char>(shown[i + length]) & 0xc0) == 0x80) {
      ++length;
    }
  }
  return std::min(length, shown.size() - i);
}

// The columns to give each column so that a line takes at most `columns`:
// the widest is narrowed one at a time, none below its minimum.
std::vector<std::size_t> FitWidths(std::vector<std::size_t> widths,
                                   const std::vector<std::size_t>& minimums, std::size_t columns) {
  if (widths.empty()) return widths;
  std::size_t line = 2 * (widths.size() - 1);
  for (std::size_t width : widths) line += width;
  while (line > columns) {
    std::size_t widest = widths.size();
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (widths[i] > minimums[i] && (widest == widths.size() || widths[i] > widths[widest])) {
        widest = i;
      }
    }
    if (widest == widths.size()) break;
    --widths[widest];
    --line;
  }
  return widths;
}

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
  if (severity < 0 || severity >= kSeverityColourCount) return "unknown";
  return kSeverityColourNames[severity];
}

std::string SeverityLabel(std::int32_t severity) {
  return std::to_string(severity) + " (" + SeverityName(severity) + ")";
}

std::string TerminalText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\') shown += '\\';
      shown += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '\t':
          shown += "\\t";
          break;
        case '\n':
          shown += "\\n";
          break;
        case '\r':
          shown += "\\r";
          break;
        case 0x1b:
          shown += "\\e";
          break;
        default:
          AppendHex(c, "\\x", &shown);
      }
      ++i;
      continue;
    }
    std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      AppendHex(c, "\\x", &shown);
      ++i;
    } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      AppendHex(static_cast<unsigned char>(text[i + 1]), "\\u00", &shown);
      i += 2;
    } else {
      shown.append(text, i, length);
      i += length;
    }
  }
  return shown;
}

std::size_t TextWidth(std::string_view shown) {
  // Every byte but the continuation bytes of UTF-8 begins a code point.
  return static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

std::string CutText(std::string_view shown, std::size_t columns) {
  if (TextWidth(shown) <= columns) return std::string(shown);
  if (columns == 0) return "";
  std::string cut;
  std::size_t width = 0;
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t length = UnitLength(shown, i);
    std::string_view unit = shown.substr(i, length);
    if (width + TextWidth(unit) > columns - 1) break;
    cut += unit;
    width += TextWidth(unit);
    i += length;
  }
  return cut + kEllipsis;
}

Table::Table(std::vector<std::string> header)
    : header_(std::move(header)), uncut_(header_.size(), 0) {}

void Table::KeepUncut(std::size_t column, std::size_t columns) { uncut_.at(column) = columns; }

void Table::AddRow(std::vector<std::string> row) {
  row.resize(header_.size());
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const { Print(out, OutputStyle{}); }

void Table::Print(std::ostream& out, const OutputStyle& style) const {
  if (rows_.empty()) {
    out << "(none)\n";
    return;
  }
  // Measured as shown, so that an escaped cell keeps its column in line.
  auto show = [](const std::vector<std::string>& row) {
    std::vector<std::string> cells;
    for (const std::string& cell : row) cells.push_back(TerminalText(cell));
    return cells;
  };
  std::vector<std::vector<std::string>> shown = {show(header_)};
  for (const auto& row : rows_) shown.push_back(show(row));
  std::vector<std::size_t> widths(header_.size(), 0);
  for (const auto& row : shown) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], TextWidth(row[i]));
  }
  if (style.terminal) {
    std::vector<std::size_t> minimums;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      minimums.push_back(
          std::min(widths[i], std::max({kMinColumnWidth, TextWidth(shown.front()[i]), uncut_[i]})));
    }
    widths = FitWidths(widths, minimums, style.columns);
  }
  for (const auto& row : shown) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell = CutText(row[i], widths[i]);
      line += cell;
      // The last column is not padded, so that lines carry no trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - TextWidth(cell) + 2, ' ');
    }
    out << line << '\n';
  }
}

void PrintObject(const ObjectInfo& object, std::ostream& out) {
  out << "class:      " << TerminalText(object.class_name) << '\n'
      << "name:       " << TerminalText(object.name) << '\n'
      << "severity:   " << SeverityLabel(object.severity) << '\n'
      << "status:     " << TerminalText(StatusLabel(object)) << '\n'
      << "updated:    " << TerminalText(UpdatedLabel(object)) << '\n';
}

void PrintObjects(const std::vector<ObjectInfo>& objects, std::ostream& out) {
  PrintObjects(objects, OutputStyle{}, out);
}

void PrintObjects(const std::vector<ObjectInfo>& objects, const OutputStyle& style,
                  std::ostream& out) {
  Table table({"CLASS", "NAME", "SEVERITY", "STATUS", "UPDATED"});
  for (const ObjectInfo& object : objects) {
    table.AddRow({object.class_name, object.name, SeverityLabel(object.severity),
                  StatusLabel(object), UpdatedLabel(object)});
  }
  table.KeepUncut(4, Table::kTimeWidth);  // the time before " by USER"
  table.Print(out, style);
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
                       {"status_no", entry.status_no},
                       {"status_text", entry.status_text ? nlohmann::json(*entry.status_text)
                                                         : nlohmann::json(nullptr)}});
  }
  return entries;
}

void PrintJson(const nlohmann::json& document, std::ostream& out) {
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace cawv::admin
