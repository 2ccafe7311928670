// What Calvorn2 needs of the operating system, one file per platform
// (platform-posix.cc, platform-win32.cc).
#ifndef CALVORN2_PLATFORM_H_
#define CALVORN2_PLATFORM_H_

#include <stdint.h>
#include <stdio.h>

// Blocks the whole process for `milliseconds`.
void PlatformSleep(uint32_t milliseconds);

// The operating system's own pause, one per platform file; PlatformSleep
// goes through it unless a test replaced it.
void PlatformPause(uint32_t milliseconds);

// Where the log file goes when "TMP" names nothing: "C:\VELM\Log" on
// Windows, "/var/log/velm" on POSIX systems.
extern const char kPlatformLogDirectory[];
// The last directory tried before ".": the root of the current drive ("\")
// on Windows, "/" on POSIX systems.
extern const char kPlatformRootDirectory[];
// Put between a directory and a file name, unless the directory already
// ends in "\" or "/".
extern const char kPlatformSeparator;

enum PlatformPathState {
  kPathExists,        // the file system reports an entry of any kind
  kPathAccessDenied,  // the test was refused for lack of access
  kPathAbsent,        // absent, or the test failed for another reason
};

// Follows links, so a dangling link counts as absent.
PlatformPathState PlatformTestPath(const char* path);

// One entry found by PlatformListEntries: `rest` is its name after the
// prefix. `certain` means PlatformTestPath would find it, unless it has gone
// since: a plain file or a directory, never a link or an entry of unknown
// kind.
typedef void (*PlatformEntryVisitor)(void* context, const char* rest, bool certain);

// Reads, once, the directory in which the paths beginning with `stem` lie:
// the part of `stem` before its last separator ("/" on POSIX, "\" or "/" on
// Windows), or the current directory without one. Calls `visit` for entries
// whose names begin with the rest of `stem`, byte for byte, case included.
// The stem rather than a directory and a prefix, because only the path as
// written says where it lies: on POSIX a directory ending in "\" is the
// start of a name in its parent. An entry reported is there; one not
// reported may be there too. False when the directory cannot be read,
// having reported nothing.
bool PlatformListEntries(const char* stem, PlatformEntryVisitor visit, void* context);

// Creates `path` as a new file and opens it for reading and appending, in
// text mode, shared with other processes for reading and writing. Never
// opens an entry that is already there: then it returns NULL and sets
// *name_taken, so the caller can try another name. Any other failure returns
// NULL with *name_taken cleared.
FILE* PlatformCreateSharedLog(const char* path, bool* name_taken);

// A copy (free() it) of the value of the environment variable whose name
// equals `name` without regard to case, or NULL when there is none.
char* PlatformGetEnvNoCase(const char* name);

// Lets a line feed written to standard output end a line the platform's way.
void PlatformSetStdoutTextMode(void);

#endif  // CALVORN2_PLATFORM_H_
