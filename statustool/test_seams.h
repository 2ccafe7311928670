// Hooks for the unit tests only; Calvorn2 itself never calls these.
#ifndef CALVORN2_TEST_SEAMS_H_
#define CALVORN2_TEST_SEAMS_H_

#include <stdint.h>

// Puts the trace back as a new process has it: both flags 0, no log stream
// (an open one is closed) and no log file name, name counter 1, previous
// prefix length 0, empty trace buffer.
void ResetTraceForTesting(void);

// While set, PlatformSleep calls `hook` instead of pausing; NULL restores the
// real pause.
typedef void (*PlatformSleepHook)(uint32_t milliseconds);
void SetPlatformSleepHookForTesting(PlatformSleepHook hook);

#endif  // CALVORN2_TEST_SEAMS_H_
