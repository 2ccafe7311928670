// A preload object for the process tests (LD_PRELOAD): the pauses that the
// program itself asks for (nanosleep, relative clock_nanosleep, usleep
// called from the main executable) are written to the file that
// CAWV_TEST_PAUSES names, one line each ("500 ms"), and last 1 ms instead.
// So a test of a retry loop checks the length asked for without waiting it
// out. Calls from the libraries the program loads (the local store's busy
// wait, SQLite, libpq) pass through untouched, so their timeouts stay real.
// Without CAWV_TEST_PAUSES every call passes through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

const long kShortenedNs = 1000000;  // what a recorded pause lasts

struct Segments {
  uintptr_t address;
  bool inside;
};

// The main program is the first object that dl_iterate_phdr reports.
int FindInMainProgram(struct dl_phdr_info* info, size_t, void* data) {
  Segments* query = static_cast<Segments*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (query->address >= start && query->address < start + segment.p_memsz) query->inside = true;
  }
  return 1;  // the first object only
}

bool CalledFromMainProgram(const void* return_address) {
  Segments query = {reinterpret_cast<uintptr_t>(return_address), false};
  dl_iterate_phdr(FindInMainProgram, &query);
  return query.inside;
}

// Appends the pause's line with one write, so that the lines of processes
// that share the file never mix. Returns false when the file cannot be
// written, and the pause is then made in full.
bool Record(long long seconds, long nanoseconds) {
  const char* path = getenv("CAWV_TEST_PAUSES");
  if (path == nullptr || *path == '\0') return false;
  char line[64];  // "<milliseconds> ms\n" or "<nanoseconds> ns\n"
  long long total_ns = seconds * 1000000000LL + nanoseconds;
  int length = total_ns % 1000000 == 0
                   ? snprintf(line, sizeof line, "%lld ms\n", total_ns / 1000000)
                   : snprintf(line, sizeof line, "%lld ns\n", total_ns);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return false;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, line, static_cast<size_t>(length)) == length;
  close(fd);
  return written;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using NanosleepFunction = int (*)(const struct timespec*, struct timespec*);
using ClockNanosleepFunction = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
using UsleepFunction = int (*)(useconds_t);

int ShortPause() {
  static NanosleepFunction real = Next<NanosleepFunction>("nanosleep");
  struct timespec shortened = {0, kShortenedNs};
  return real(&shortened, nullptr);
}

}  // namespace

extern "C" {

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static NanosleepFunction real = Next<NanosleepFunction>("nanosleep");
  if (request != nullptr && CalledFromMainProgram(__builtin_return_address(0)) &&
      Record(request->tv_sec, request->tv_nsec)) {
    return ShortPause();
  }
  return real(request, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                    struct timespec* remaining) {
  static ClockNanosleepFunction real = Next<ClockNanosleepFunction>("clock_nanosleep");
  if (request != nullptr && (flags & TIMER_ABSTIME) == 0 &&
      CalledFromMainProgram(__builtin_return_address(0)) &&
      Record(request->tv_sec, request->tv_nsec)) {
    return ShortPause() == 0 ? 0 : errno;
  }
  return real(clock, flags, request, remaining);
}

int usleep(useconds_t microseconds) {
  static UsleepFunction real = Next<UsleepFunction>("usleep");
  if (CalledFromMainProgram(__builtin_return_address(0)) &&
      Record(microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000)) {
    return ShortPause();
  }
  return real(microseconds);
}

}  // extern "C"
