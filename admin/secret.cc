#include "secret.h"

#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "admin_error.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace cawv::admin {
namespace {

std::atomic<Secret::ReleaseHook> g_release_hook{nullptr};

// Once per process: nothing here is ever undone.
void KeepOutOfCoreDumps() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef __linux__
    // Also stops other processes of the same user from reading this one's
    // memory through ptrace or /proc/PID/mem.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
      throw AdminError("cannot keep the password out of core dumps");
    }
#endif
    // A second guard, and the only one where prctl is missing.
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) {
      throw AdminError("cannot keep the password out of core dumps");
    }
    // sodium_malloc needs the page size that sodium_init finds.
    if (sodium_init() < 0) throw AdminError("the crypto library cannot be initialised");
  });
}

}  // namespace

Secret::Secret() {
  KeepOutOfCoreDumps();
  text_ = static_cast<char*>(sodium_malloc(kCapacity));
  if (text_ == nullptr) throw AdminError("no memory for the password");
  sodium_memzero(text_, kCapacity);
}

Secret::~Secret() {
  sodium_memzero(text_, kCapacity);
  if (ReleaseHook hook = g_release_hook.load()) {
    hook(reinterpret_cast<const unsigned char*>(text_), kCapacity);
  }
  // Wipes once more on its way, as it unlocks the pages.
  sodium_free(text_);
}

std::string_view Secret::view() const { return {text_, std::min(length_, kMaxPassword)}; }

void Secret::ReadLine(const std::function<bool(char* into)>& read_byte) {
  sodium_memzero(text_, kCapacity);
  length_ = 0;
  // Past the capacity every byte goes to the last place, which keeps the
  // count going without writing outside the buffer.
  bool after_cr = false;
  for (;;) {
    char* place = text_ + std::min(length_, kCapacity - 1);
    if (!read_byte(place)) break;
    if (*place == '\n') {
      *place = '\0';
      // Only "\r\n" is a line ending; a "\r" just before the end of input
      // is part of the password.
      if (after_cr) {
        --length_;
        if (length_ < kCapacity) text_[length_] = '\0';
      }
      break;
    }
    after_cr = *place == '\r';
    ++length_;
  }
}

void Secret::SetReleaseHookForTesting(ReleaseHook hook) { g_release_hook.store(hook); }

}  // namespace cawv::admin
