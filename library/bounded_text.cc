/*
 * Keeps at most capacity - 1 bytes: "abcde" into 4 bytes leaves "abc" and returns false.
 */
#include "bounded_text.h"

#include <cstring>

namespace cawv {

bool BoundedCopy(char* buffer, std::size_t capacity, std::string_view text) {
  std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size();
}

}  // namespace cawv
