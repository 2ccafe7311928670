#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

const char kPlatformLogDirectory[] = "C:\\VELM\\Log";
const char kPlatformRootDirectory[] = "\\";
const char kPlatformSeparator = '\\';

void PlatformPause(uint32_t milliseconds) { Sleep(milliseconds); }

PlatformPathState PlatformTestPath(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return kPathExists;
  return GetLastError() == ERROR_ACCESS_DENIED ? kPathAccessDenied : kPathAbsent;
}

FILE* PlatformCreateSharedLog(const char* path, bool* name_taken) {
  *name_taken = false;
  // CREATE_NEW: a file that someone put at this name after it was tested is
  // never appended to.
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return NULL;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
    return NULL;
  }
  FILE* stream = _fdopen(fd, "a+t");
  if (stream == NULL) _close(fd);  // also closes the handle
  return stream;
}

char* PlatformGetEnvNoCase(const char* name) {
  LPCH block = GetEnvironmentStrings();
  if (block == NULL) return NULL;
  size_t name_length = strlen(name);
  char* value = NULL;
  // NAME=VALUE entries, each zero-terminated, the block ending in an empty
  // one. Entries such as "=C:=C:\" have no name and never match.
  for (const char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    if (_strnicmp(entry, name, name_length) == 0 && entry[name_length] == '=') {
      value = _strdup(entry + name_length + 1);
      break;
    }
  }
  FreeEnvironmentStringsA(block);
  return value;
}

void PlatformSetStdoutTextMode(void) { _setmode(_fileno(stdout), _O_TEXT); }
