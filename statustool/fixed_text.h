// Fixed-capacity text: every copy and format here stays inside its buffer,
// always ends it with a zero and says when the text had to be cut, so no
// caller needs strcpy or sprintf.
#ifndef CALVORN2_FIXED_TEXT_H_
#define CALVORN2_FIXED_TEXT_H_

#include <stdarg.h>
#include <stddef.h>

#if defined(__GNUC__)
#define CALVORN2_FORMAT_CHECK(f, a) __attribute__((format(printf, f, a)))
#else
#define CALVORN2_FORMAT_CHECK(f, a)
#endif

struct BoundedText {
  size_t length;   // characters now in the buffer, terminating zero not counted
  bool truncated;  // the whole text did not fit (or could not be formatted)
};

// `capacity` counts the buffer's bytes, terminating zero included. A buffer
// of capacity 0 is left untouched.
BoundedText BoundedCopy(char* buffer, size_t capacity, const char* text);
BoundedText BoundedFormat(char* buffer, size_t capacity, const char* format, ...)
    CALVORN2_FORMAT_CHECK(3, 4);
BoundedText BoundedFormatV(char* buffer, size_t capacity, const char* format, va_list args)
    CALVORN2_FORMAT_CHECK(3, 0);

#endif  // CALVORN2_FIXED_TEXT_H_
