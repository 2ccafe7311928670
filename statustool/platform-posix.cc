#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

extern char** environ;

// There is no drive-wide log directory on POSIX systems; this is where a
// system's own services keep theirs.
const char kPlatformLogDirectory[] = "/var/log/velm";
const char kPlatformRootDirectory[] = "/";
const char kPlatformSeparator = '/';

void PlatformPause(uint32_t milliseconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal must not shorten the pause the repository asked for.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

PlatformPathState PlatformTestPath(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0) return kPathExists;
  return errno == EACCES ? kPathAccessDenied : kPathAbsent;
}

// Where sizes, inode numbers or times may not fit stat's fields, stat fails
// with EOVERFLOW on some entries, and PlatformTestPath calls them absent;
// then no entry is certain before its own test.
const bool kStatFitsEveryEntry =
    sizeof(ino_t) >= 8 && sizeof(off_t) >= 8 && sizeof(blkcnt_t) >= 8 && sizeof(time_t) >= 8;

bool PlatformListEntries(const char* stem, PlatformEntryVisitor visit, void* context) {
  const char* slash = strrchr(stem, '/');
  const char* prefix = slash != nullptr ? slash + 1 : stem;
  char* directory =
      slash == nullptr ? strdup(".") : strndup(stem, slash == stem ? 1 : slash - stem);
  if (directory == nullptr) return false;
  DIR* listing = opendir(directory);
  free(directory);
  if (listing == nullptr) return false;
  size_t prefix_length = strlen(prefix);
  while (struct dirent* entry = readdir(listing)) {
    if (strncmp(entry->d_name, prefix, prefix_length) != 0) continue;
    bool certain = kStatFitsEveryEntry && (entry->d_type == DT_REG || entry->d_type == DT_DIR);
    visit(context, entry->d_name + prefix_length, certain);
  }
  closedir(listing);
  return true;
}

FILE* PlatformCreateSharedLog(const char* path, bool* name_taken) {
  *name_taken = false;
  // O_EXCL with O_NOFOLLOW: a file or link that someone put at this name
  // after it was tested is never written through.
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *name_taken = errno == EEXIST || errno == ELOOP;
    return nullptr;
  }
  FILE* stream = fdopen(fd, "a+");
  if (stream == nullptr) close(fd);
  return stream;
}

char* PlatformGetEnvNoCase(const char* name) {
  size_t name_length = strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, name_length) == 0 && (*entry)[name_length] == '=') {
      return strdup(*entry + name_length + 1);
    }
  }
  return nullptr;
}

// A line feed already ends a line here.
void PlatformSetStdoutTextMode(void) {}
