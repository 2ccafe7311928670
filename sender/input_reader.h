// Reads the whole of cawvsend's input into update lines: CSV with a header
// (RFC 4180, strict) or JSON lines, the records of `cawvadmin object
// export` with a status text in place of the status number.
#ifndef CAWV_SENDER_INPUT_READER_H_
#define CAWV_SENDER_INPUT_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "update_line.h"

namespace cawv::sender {

// The most cawvsend reads: an input beyond it is refused whole.
constexpr std::size_t kMaxInputBytes = 64u * 1024 * 1024;

// Fills `lines` with every record of `text` and returns true; or returns
// false with `error` set to "line N: reason" for the first record that is
// not of the format (malformed, an unknown or missing column or key, a
// severity that is no number), and nothing is to be sent. A record that is
// well formed but cannot be sent (a name longer than the tools take) is
// kept, with its refusal.
bool ReadUpdates(std::string_view text, InputFormat format, std::vector<UpdateLine>* lines,
                 std::string* error);

// How a value shows in a message: escaped for the terminal, and cut after
// its first 64 bytes (between UTF-8 characters) with a "…".
std::string ShownValue(std::string_view text);

}  // namespace cawv::sender

#endif  // CAWV_SENDER_INPUT_READER_H_
