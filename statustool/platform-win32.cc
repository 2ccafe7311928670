#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform.h"

const char kPlatformLogDirectory[] = "C:\\VELM\\Log";
const char kPlatformRootDirectory[] = "\\";
const char kPlatformSeparator = '\\';

void PlatformPause(uint32_t milliseconds) { Sleep(milliseconds); }

PlatformPathState PlatformTestPath(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return kPathExists;
  return GetLastError() == ERROR_ACCESS_DENIED ? kPathAccessDenied : kPathAbsent;
}

bool PlatformListEntries(const char* stem, PlatformEntryVisitor visit, void* context) {
  // The names are read in UTF-16: the ANSI ones come through a best-fit
  // mapping that can turn, say, full-width digits into ASCII ones, naming
  // files that a test of that name would not find. The stem is converted as
  // the ANSI file functions convert the paths they are given; one that does
  // not convert cleanly is left to those tests.
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  wchar_t pattern[MAX_PATH];
  int converted =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, stem, -1, pattern, MAX_PATH - 1);
  if (converted <= 0) return false;
  // Wildcards of any sort would let the search reach past the names that
  // begin with the stem.
  if (wcspbrk(pattern, L"*?<>\"") != NULL) return false;
  size_t stem_length = static_cast<size_t>(converted) - 1;
  pattern[stem_length] = L'*';
  pattern[stem_length + 1] = L'\0';
  size_t prefix_start = stem_length;
  while (prefix_start > 0 && pattern[prefix_start - 1] != L'\\' &&
         pattern[prefix_start - 1] != L'/') {
    --prefix_start;
  }
  const wchar_t* prefix = pattern + prefix_start;
  size_t prefix_length = stem_length - prefix_start;
  // A colon there names a drive or a stream, not the start of a file name.
  if (wmemchr(prefix, L':', prefix_length) != NULL) return false;

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // The search also matches short names, and without regard to case.
    if (wcsncmp(found.cFileName, prefix, prefix_length) != 0) continue;
    char rest[MAX_PATH];
    size_t length = 0;
    for (const wchar_t* in = found.cFileName + prefix_length; *in != L'\0'; ++in) {
      // Beyond ASCII nothing can be part of a number; '?' keeps it so.
      rest[length++] = *in < 0x80 ? static_cast<char>(*in) : '?';
    }
    rest[length] = '\0';
    bool certain = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    visit(context, rest, certain);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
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
