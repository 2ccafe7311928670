// cawv-share-probe.exe SHARING PATH
//
// A Windows program of the wine tests: opens the existing file PATH for
// reading and writing, as another process would while a tool holds it, and
// ends with 0 when that worked, else with the Windows error (32 for a
// sharing violation). SHARING is what it allows others in turn: "rw" for
// reading and writing, "r" for reading alone.
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "rw") != 0 && strcmp(argv[1], "r") != 0)) {
    fputs("usage: cawv-share-probe.exe rw|r PATH\n", stderr);
    return 255;
  }
  DWORD sharing = strcmp(argv[1], "rw") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CloseHandle(file);
  return 0;
}
