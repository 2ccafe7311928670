// The one way text goes into a caller's fixed buffer: always terminated, and
// the caller learns whether it had to be cut.
#ifndef CAWV_LIBRARY_BOUNDED_TEXT_H_
#define CAWV_LIBRARY_BOUNDED_TEXT_H_

#include <cstddef>
#include <string_view>

namespace cawv {

// Copies `text` into `buffer` of `capacity` bytes (terminating zero included;
// capacity must be at least 1). Returns true when the whole text fitted.
bool BoundedCopy(char* buffer, std::size_t capacity, std::string_view text);

}  // namespace cawv

#endif  // CAWV_LIBRARY_BOUNDED_TEXT_H_
