#include "trace.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fixed_text.h"
#include "platform.h"
#include "state.h"
#include "test_seams.h"

char sTraceBuf[2048];  // the last traced message: up to 2047 characters

namespace {

const char kLogPrefix[] = "CalvornLog";
const char kTmpVariable[] = "TMP";
const size_t kPathLimit = 260;
// Room the name rule keeps for the number and the separator beyond the
// directory and the prefix.
const size_t kNameReserve = 12;
const uint32_t kCandidatesPerName = 32767;
const size_t kLogBufferSize = 4096;

char* log_file_name = nullptr;      // owned; made by MakeUniqueName
FILE* log_stream = nullptr;         // the file opened last, or none
char* log_stream_buffer = nullptr;  // the block buffer of log_stream, once it was written
bool log_stream_written = false;
uint32_t name_counter = 1;
size_t previous_prefix_length = 0;
bool stdout_in_text_mode = false;

// Set once, before this module first writes there, rather than trusting
// whatever mode the process started with.
void PrepareStdout() {
  if (stdout_in_text_mode) return;
  PlatformSetStdoutTextMode();
  stdout_in_text_mode = true;
}

// The stream's buffer is fixed at its first write and not before, so a log
// file that never receives a message costs no buffer.
void PrepareLogStream() {
  if (log_stream_written) return;
  log_stream_written = true;
  log_stream_buffer = static_cast<char*>(malloc(kLogBufferSize));
  // Without memory for our own buffer the library picks one; still blocks.
  setvbuf(log_stream, log_stream_buffer, _IOFBF, kLogBufferSize);
}

// `value` with every double quote left out; NULL without memory.
char* WithoutQuotes(const char* value) {
  char* copy = static_cast<char*>(malloc(strlen(value) + 1));
  if (copy == nullptr) return nullptr;
  char* out = copy;
  for (const char* in = value; *in != '\0'; ++in) {
    if (*in != '"') *out++ = *in;
  }
  *out = '\0';
  return copy;
}

bool Exists(const char* path) { return PlatformTestPath(path) == kPathExists; }

// The first directory of the name rule that applies. Returns either `tmp`,
// `*unquoted` (then owned by the caller) or a constant; never tested for
// being a directory or writable, and used as it stands.
const char* ChooseDirectory(const char* tmp, const char* directory, char** unquoted) {
  *unquoted = nullptr;
  if (tmp != nullptr && Exists(tmp)) return tmp;
  if (tmp != nullptr && strchr(tmp, '"') != nullptr) {
    *unquoted = WithoutQuotes(tmp);
    if (*unquoted != nullptr && Exists(*unquoted)) return *unquoted;
  }
  if (Exists(directory)) return directory;
  if (Exists(kPlatformRootDirectory)) return kPlatformRootDirectory;
  return ".";
}

// What one reading of the directory showed of the names that begin with
// `stem`: the numbers after it, within a window above `start`, whose names
// certainly exist and so need no test of their own.
struct TakenNumbers {
  char stem[kPathLimit + 1];
  uint32_t start;                           // the counter when the directory was read
  unsigned char taken[kCandidatesPerName];  // the first for start + 1
};

// True when `text` is a number exactly as a candidate spells it: digits
// only, no leading zero, at most 32 bits. Any other spelling is another
// name, whatever its value.
bool ParseCandidateNumber(const char* text, uint32_t* number) {
  if (text[0] == '\0' || (text[0] == '0' && text[1] != '\0')) return false;
  uint64_t value = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*digit - '0');
    if (value > UINT32_MAX) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

// The mark of `number`, or NULL outside the window. In unsigned arithmetic,
// as the counter itself runs on past its largest value.
unsigned char* MarkOf(TakenNumbers* numbers, uint32_t number) {
  uint32_t offset = number - numbers->start;
  return offset >= 1 && offset <= kCandidatesPerName ? &numbers->taken[offset - 1] : nullptr;
}

void NoteTakenNumber(void* context, const char* rest, bool certain) {
  TakenNumbers* numbers = static_cast<TakenNumbers*>(context);
  uint32_t number = 0;
  if (!certain || !ParseCandidateNumber(rest, &number)) return;
  unsigned char* mark = MarkOf(numbers, number);
  if (mark != nullptr) *mark = 1;
}

// NULL without memory or without a readable directory; then every candidate
// is tested.
TakenNumbers* ReadTakenNumbers(const char* stem, uint32_t start) {
  TakenNumbers* numbers = static_cast<TakenNumbers*>(calloc(1, sizeof(TakenNumbers)));
  if (numbers == nullptr) return nullptr;
  numbers->start = start;
  if (BoundedCopy(numbers->stem, sizeof numbers->stem, stem).truncated ||
      !PlatformListEntries(stem, NoteTakenNumber, numbers)) {
    free(numbers);
    return nullptr;
  }
  return numbers;
}

bool KnownTaken(TakenNumbers* numbers, uint32_t number) {
  if (numbers == nullptr) return false;
  unsigned char* mark = MarkOf(numbers, number);
  return mark != nullptr && *mark != 0;
}

char* MakeName(const char* directory, const char* prefix, TakenNumbers** reading);

// This module's own two messages go to the console whatever the flags, and
// never into the log.
void SayLogFileName(const char* name) {
  PrepareStdout();
  printf("Tmp file %s\n", name);
  fflush(stdout);
}

void SayNoLogFile() {
  PrepareStdout();
  fputs("Did not create tmp file\n", stdout);
  fflush(stdout);
}

// Forgets the current log stream. An earlier file stays open, empty, until
// the process ends, as a repeated "/log" leaves it.
void DropLogStream() {
  log_stream = nullptr;
  log_stream_buffer = nullptr;
  log_stream_written = false;
}

}  // namespace

int32_t TracePrintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BoundedText text = BoundedFormatV(buffer, sizeof sTraceBuf, format, args);
  va_end(args);
  if (bDebug) {
    PrepareStdout();
    fputs(buffer, stdout);
    // Someone at a console sees each step before the next one begins.
    fflush(stdout);
  }
  if (bLog && log_stream != nullptr) {
    PrepareLogStream();
    fputs(buffer, log_stream);
  }
  return static_cast<int32_t>(text.length);
}

int OpenTraceLog(void) {
  if (!bLog) return 0;
  DropLogStream();
  // A name that was free when tested may be taken before the file is made;
  // then the next free number is tried, within the same bound of candidates.
  // One reading of the directory serves every attempt: names planted to be
  // taken, dangling links say, would otherwise cost a whole reading each.
  TakenNumbers* reading = nullptr;
  for (uint32_t attempt = 0; attempt < kCandidatesPerName; ++attempt) {
    char* name = MakeName(kPlatformLogDirectory, kLogPrefix, &reading);
    if (name == nullptr) break;
    bool name_taken = false;
    FILE* stream = PlatformCreateSharedLog(name, &name_taken);
    if (name_taken) {
      free(name);
      continue;
    }
    free(reading);
    // Announced only now, so the line names the file that was really made.
    free(log_file_name);
    log_file_name = name;
    SayLogFileName(log_file_name);
    log_stream = stream;
    return stream != nullptr ? 0 : 1;
  }
  free(reading);
  SayNoLogFile();
  return 2;
}

void CloseTraceLog(void) {
  if (!bLog) return;
  if (log_stream != nullptr) {
    fflush(log_stream);
    fclose(log_stream);
  }
  free(log_stream_buffer);
  DropLogStream();
  free(log_file_name);
  log_file_name = nullptr;
}

namespace {

// MakeUniqueName, reusing *reading when it is of the same names and
// otherwise replacing it with a new one.
char* MakeName(const char* directory, const char* prefix, TakenNumbers** reading) {
  char* tmp = PlatformGetEnvNoCase(kTmpVariable);
  char* unquoted = nullptr;
  const char* chosen = ChooseDirectory(tmp, directory, &unquoted);

  char* name = nullptr;
  size_t directory_length = strlen(chosen);
  size_t prefix_length = strlen(prefix);
  if (directory_length + prefix_length + kNameReserve <= kPathLimit) {
    bool has_separator = directory_length > 0 && (chosen[directory_length - 1] == '\\' ||
                                                  chosen[directory_length - 1] == '/');
    char separator[2] = {has_separator ? '\0' : kPlatformSeparator, '\0'};  // 1 character or none

    if (previous_prefix_length < prefix_length) name_counter = 1;
    previous_prefix_length = prefix_length;
    uint32_t start = name_counter;

    // The directory, one separator, the prefix and up to 10 digits.
    size_t capacity = directory_length + 1 + prefix_length + 10 + 1;
    name = static_cast<char*>(malloc(capacity));

    // A full log directory would otherwise cost one test per file already
    // there. Only names read as present are spared their test; links, other
    // kinds and names made since the reading are tested as before.
    if (name != nullptr) {
      bool stem_fits =
          !BoundedFormat(name, capacity, "%s%s%s", chosen, separator, prefix).truncated;
      if (!stem_fits || *reading == nullptr || strcmp((*reading)->stem, name) != 0) {
        free(*reading);
        *reading = stem_fits ? ReadTakenNumbers(name, start) : nullptr;
      }
    }

    bool found = false;
    while (name != nullptr) {
      ++name_counter;
      if (name_counter - start > kCandidatesPerName) break;
      if (KnownTaken(*reading, name_counter)) continue;
      BoundedText candidate = BoundedFormat(name, capacity, "%s%s%s%lu", chosen, separator, prefix,
                                            static_cast<unsigned long>(name_counter));
      if (candidate.truncated) break;
      PlatformPathState state = PlatformTestPath(name);
      if (state == kPathExists || state == kPathAccessDenied) continue;
      found = true;
      break;
    }
    if (!found) {
      free(name);
      name = nullptr;
    }
  }
  free(unquoted);
  free(tmp);
  return name;
}

}  // namespace

char* MakeUniqueName(const char* directory, const char* prefix) {
  TakenNumbers* reading = nullptr;
  char* name = MakeName(directory, prefix, &reading);
  free(reading);
  return name;
}

void ResetTraceForTesting(void) {
  if (log_stream != nullptr) fclose(log_stream);
  free(log_stream_buffer);
  DropLogStream();
  free(log_file_name);
  log_file_name = nullptr;
  name_counter = 1;
  previous_prefix_length = 0;
  bDebug = 0;
  bLog = 0;
  sTraceBuf[0] = '\0';
}
