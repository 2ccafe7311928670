/*
 * Copies or formats text into a caller's buffer and reports the length kept and whether it was
 * cut; the variadic form only wraps the va_list one.
 */
#include "fixed_text.h"

#include <stdio.h>
#include <string.h>

BoundedText BoundedCopy(char* buffer, size_t capacity, const char* text) {
  size_t length = strlen(text);
  if (capacity == 0) return BoundedText{0, length != 0};
  // Equality is a cut too, since the zero needs a byte: "abcd" in capacity 4 becomes "abc".
  bool truncated = length >= capacity;
  if (truncated) length = capacity - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return BoundedText{length, truncated};
}

BoundedText BoundedFormat(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BoundedText result = BoundedFormatV(buffer, capacity, format, args);
  va_end(args);
  return result;
}

BoundedText BoundedFormatV(char* buffer, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return BoundedText{0, true};
  int wanted = vsnprintf(buffer, capacity, format, args);
  if (wanted < 0) {
    // An encoding error leaves the buffer's content undefined: show nothing
    // rather than a half-written text.
    buffer[0] = '\0';
    return BoundedText{0, true};
  }
  // vsnprintf returns the length the full text needs, so 9 with capacity 8 means 7 were kept.
  size_t length = static_cast<size_t>(wanted);
  if (length < capacity) return BoundedText{length, false};
  return BoundedText{capacity - 1, true};
}
