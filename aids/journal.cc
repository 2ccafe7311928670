/*
 * Builds a line of text about one operation call and hands it to WriteJournalLine. The constructor
 * asks once whether the journal is on; the chained methods then add arguments and, after the call,
 * outputs, in the order in which they are called, and Finish joins the parts. When appending a
 * part fails, enabled_ is cleared and the whole line is dropped rather than written incomplete.
 */
#include "journal.h"

#include <cstdio>
#include <cstring>

#include "testing_aids.h"

namespace cawv {
namespace {

// Counts bytes of the text, not of the result: 300 unprintable bytes become 1200 characters.
constexpr std::size_t kShownCharacters = 300;

// The first `length` bytes of `text`, quoted and escaped; "..." inside the
// quotes when `cut`.
std::string Quote(const char* text, std::size_t length, bool cut) {
  if (length > kShownCharacters) {
    length = kShownCharacters;
    cut = true;
  }
  std::string quoted = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, because where char is signed a byte such as 0xE9 would be extended to FFFFFFE9 and
    // come out as \xFF.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      quoted += static_cast<char>(c);
    } else {
      // Line breaks are escaped here as well (0x0A becomes \x0A), which keeps a journal entry on
      // one line.
      char escape[5];  // "\xHH" and its zero
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      quoted += escape;
    }
  }
  if (cut) quoted += "...";
  quoted += '"';
  return quoted;
}

}  // namespace

std::string QuoteForJournal(const char* text, std::size_t max_read) {
  if (text == nullptr) return "NULL";
  // A text that does not end within what may be read is shown cut.
  std::size_t shown = max_read == 0 ? 0 : max_read - 1;
  if (shown > kShownCharacters) shown = kShownCharacters;
  // Looks one byte past what is shown, to learn whether the text ends there. With max_read 5,
  // "abcd" is shown whole and "abcde" as "abcd...".
  std::size_t length = strnlen(text, shown + 1);
  return Quote(text, length > shown ? shown : length, length > shown);
}

JournalLine::JournalLine(Operation operation) noexcept : enabled_(JournalEnabled()) {
  try {
    if (enabled_) arguments_ = OperationName(operation);
  } catch (...) {
    enabled_ = false;
  }
}

void JournalLine::Argument(const std::string& text) noexcept {
  if (!enabled_) return;
  try {
    // The first argument opens the parenthesis; Finish opens it when there was none.
    arguments_ += has_arguments_ ? ", " : "(";
    arguments_ += text;
    has_arguments_ = true;
  } catch (...) {
    enabled_ = false;
  }
}

void JournalLine::Output(const std::string& text) noexcept {
  if (!enabled_) return;
  try {
    outputs_ += outputs_.empty() ? " -> " : " ";
    outputs_ += text;
  } catch (...) {
    enabled_ = false;
  }
}

JournalLine& JournalLine::Handle(TNGWV_HANDLE handle) noexcept {
  if (enabled_) Argument(std::to_string(handle));
  return *this;
}

JournalLine& JournalLine::Number(std::int32_t number) noexcept {
  if (enabled_) Argument(std::to_string(number));
  return *this;
}

JournalLine& JournalLine::Text(const char* text, std::size_t limit) noexcept {
  // One more for the closing zero, so that a text of exactly `limit` characters is not marked as
  // cut.
  if (enabled_) Argument(QuoteForJournal(text, limit + 1));
  return *this;
}

JournalLine& JournalLine::Password(const char* password) noexcept {
  if (enabled_) {
    // Tells null, empty and any other password apart without showing content or length.
    Argument(password == nullptr ? "NULL" : password[0] == '\0' ? "\"\"" : "\"***\"");
  }
  return *this;
}

JournalLine& JournalLine::HandleAddress(const TNGWV_HANDLE* variable) noexcept {
  if (enabled_) Argument(variable == nullptr ? "NULL" : "&" + std::to_string(*variable));
  return *this;
}

JournalLine& JournalLine::NumberAddress(const std::int32_t* variable) noexcept {
  // Unlike HandleAddress, does not read the variable, which may not be set before the call.
  if (enabled_) Argument(variable == nullptr ? "NULL" : "&");
  return *this;
}

JournalLine& JournalLine::Buffer(const char* buffer) noexcept {
  if (enabled_) Argument(buffer == nullptr ? "NULL" : "buf");
  return *this;
}

JournalLine& JournalLine::Value(std::int32_t type, std::int32_t size, const void* value) noexcept {
  if (!enabled_) return *this;
  if (value == nullptr) {
    Argument("NULL");
  } else if (type == TNGWV_VALUE_TEXT) {
    // Only the bytes the caller said the value has, up to its zero.
    std::size_t readable = size > 0 ? static_cast<std::size_t>(size) : 0;
    const char* text = static_cast<const char*>(value);
    // A text without a zero within `size` is not marked as cut: size 3 over "abcdef" shows "abc".
    // A size of zero or less reads nothing.
    Argument(Quote(text, strnlen(text, readable), false));
  } else if (type == TNGWV_VALUE_INT32 && size == 4) {
    std::int32_t number;
    // Copied, since `value` need not be aligned for an int32.
    std::memcpy(&number, value, sizeof number);
    Argument(std::to_string(number));
  } else {
    Argument("?");
  }
  return *this;
}

JournalLine& JournalLine::HandleAfter(const TNGWV_HANDLE* variable) noexcept {
  // Reads the variable now, so it belongs after the operation has run; a null one adds nothing.
  if (enabled_ && variable != nullptr) Output(std::to_string(*variable));
  return *this;
}

JournalLine& JournalLine::NumberAfter(const std::int32_t* variable) noexcept {
  if (enabled_ && variable != nullptr) Output(std::to_string(*variable));
  return *this;
}

JournalLine& JournalLine::TextAfter(const char* text) noexcept {
  if (enabled_ && text != nullptr) Output(QuoteForJournal(text));
  return *this;
}

void JournalLine::Finish(std::int32_t result, bool injected) noexcept {
  if (!enabled_) return;
  try {
    // With argument "&0", result 0 and output 7, an injected call reads "TNGWV_Kernel_Start(&0) =
    // 0 -> 7 [injected]".
    std::string line = arguments_;
    if (!has_arguments_) line += "(";
    line += ") = " + std::to_string(result) + outputs_;
    if (injected) line += " [injected]";
    WriteJournalLine(line);
  } catch (...) {
    // Dropped: the journal must never change a result.
  }
}

}  // namespace cawv
