/*
 * Sends each pause to the installed hook instead of the platform; setting the hook to null
 * restores real waiting.
 */
#include "platform.h"
#include "test_seams.h"

namespace {
PlatformSleepHook sleep_hook = nullptr;
}  // namespace

void SetPlatformSleepHookForTesting(PlatformSleepHook hook) { sleep_hook = hook; }

void PlatformSleep(uint32_t milliseconds) {
  if (sleep_hook != nullptr) {
    sleep_hook(milliseconds);
    return;
  }
  PlatformPause(milliseconds);
}
