// The trace of Calvorn2: every progress and error message goes through
// TracePrintf, to standard output with "/debug" and to the log file with
// "/log".
#ifndef CALVORN2_TRACE_H_
#define CALVORN2_TRACE_H_

#include <stdint.h>

#if defined(__GNUC__)
#define CALVORN2_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CALVORN2_PRINTF(f, a)
#endif

// One message of at most 2047 characters and its terminating zero; longer
// messages are cut.
extern char sTraceBuf[2048];

// Formats into `buffer` (always sTraceBuf) and writes the text unchanged to
// the outputs the flags select. Returns the length of the formatted text.
int32_t TracePrintf(char* buffer, const char* format, ...) CALVORN2_PRINTF(2, 3);

// Makes a new log file when the log flag is set. Returns 2 if no name could
// be made.
int OpenTraceLog(void);

// Flushes and closes the log file when the log flag is set.
void CloseTraceLog(void);

// A new name <directory>/<prefix><number> that no entry has, or NULL. The
// caller frees it with free().
char* MakeUniqueName(const char* directory, const char* prefix);

#endif  // CALVORN2_TRACE_H_
