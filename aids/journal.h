// One line of CAWVAPI_JOURNAL, built argument by argument around a call:
//   TNGWV_Kernel_Start("Calvorn0", &0, 0) = 0 -> 1
// When the journal is off every method does nothing. No method throws: a
// line that cannot be built is dropped.
#ifndef CAWV_AIDS_JOURNAL_H_
#define CAWV_AIDS_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cawvapi.h"
#include "faults.h"

namespace cawv {

// A text as the journal shows it: quoted, escaped, NULL for a null pointer.
// Reads at most `max_read` bytes; a text that does not end within them, or
// is longer than 300 characters, shows its first min(max_read - 1, 300)
// characters followed by "..." inside the quotes.
std::string QuoteForJournal(const char* text, std::size_t max_read = 301);

class JournalLine {
 public:
  explicit JournalLine(Operation operation) noexcept;

  // Arguments, in order, before the call.
  JournalLine& Handle(TNGWV_HANDLE handle) noexcept;
  JournalLine& Number(std::int32_t number) noexcept;
  // Reads no further than one character past `limit`, as the operation
  // itself does, so an unterminated text is never overrun.
  JournalLine& Text(const char* text, std::size_t limit) noexcept;
  JournalLine& Password(const char* password) noexcept;               // "***", or "" when empty
  JournalLine& HandleAddress(const TNGWV_HANDLE* variable) noexcept;  // &VALUE before the call
  JournalLine& NumberAddress(const std::int32_t* variable) noexcept;  // &
  JournalLine& Buffer(const char* buffer) noexcept;                   // buf
  // The value of an Add operation, as its type and size describe it.
  JournalLine& Value(std::int32_t type, std::int32_t size, const void* value) noexcept;

  // Outputs, in order, after the call; null pointers show nothing.
  JournalLine& HandleAfter(const TNGWV_HANDLE* variable) noexcept;
  JournalLine& NumberAfter(const std::int32_t* variable) noexcept;
  JournalLine& TextAfter(const char* text) noexcept;

  // Adds the result and the outputs and writes the line.
  void Finish(std::int32_t result, bool injected) noexcept;

 private:
  void Argument(const std::string& text) noexcept;
  void Output(const std::string& text) noexcept;

  bool enabled_;
  bool has_arguments_ = false;
  std::string arguments_;
  std::string outputs_;
};

}  // namespace cawv

#endif  // CAWV_AIDS_JOURNAL_H_
