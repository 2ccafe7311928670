// Passwords in memory: read straight into memory of their own that is kept
// out of swap and core dumps and is wiped when the password is done with.
#ifndef CAWV_ADMIN_SECRET_H_
#define CAWV_ADMIN_SECRET_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "names.h"

namespace cawv::admin {

// Room for a password of kMaxPassword bytes, allocated by sodium_malloc:
// locked in memory (as far as RLIMIT_MEMLOCK allows), left out of core
// dumps, behind guard pages. Before it allocates, the first Secret makes the
// process non-dumpable and sets its core size limit to 0, for the rest of
// the process: once the hash has run, its stack may still hold traces of the
// password, and the tool exits soon after anyway. The destructor wipes the
// whole buffer, also when an exception unwinds it.
class Secret {
 public:
  // Throws AdminError when the process cannot be kept out of core dumps or
  // the buffer cannot be had.
  Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // Once the line held more than kMaxPassword bytes; it is then refused
  // rather than cut short.
  bool too_long() const { return length_ > kMaxPassword; }
  // The password; only its first kMaxPassword bytes when too_long().
  std::string_view view() const;

  // Reads one line, without its ending "\n" or "\r\n", in place of what the
  // secret held. read_byte reads the next byte into the place it is given,
  // which is always inside the buffer, and returns false at the end of
  // input.
  void ReadLine(const std::function<bool(char* into)>& read_byte);

  // For tests: called by every destructor with the buffer after its wipe,
  // just before it is freed. Nullptr: none.
  using ReleaseHook = void (*)(const unsigned char* buffer, std::size_t size);
  static void SetReleaseHookForTesting(ReleaseHook hook);

 private:
  // kMaxPassword bytes and one more, so that the byte that makes a line too
  // long, or the "\r" of a full-length line's "\r\n", still lands inside.
  static constexpr std::size_t kCapacity = kMaxPassword + 1;

  char* text_;
  std::size_t length_ = 0;  // of the line, also beyond kCapacity
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_SECRET_H_
