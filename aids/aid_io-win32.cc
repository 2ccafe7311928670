#include <windows.h>

#include "aid_io.h"

namespace cawv {
namespace {

HANDLE Native(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void WriteWhole(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  (void)WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool JournalFile::Open(const char* path, std::string* error) {
  Close();
  // FILE_APPEND_DATA alone: every write goes to the end of the file as it is
  // then, whoever else appends. No security attributes: not inherited.
  HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "Windows error " + std::to_string(GetLastError());
    return false;
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

void JournalFile::Append(const std::string& text) {
  if (IsOpen()) WriteWhole(Native(native_), text);
}

void JournalFile::Close() {
  if (IsOpen()) CloseHandle(Native(native_));
  native_ = kClosed;
}

void WriteToStandardError(const std::string& text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) WriteWhole(handle, text);
}

}  // namespace cawv
