// cawv-launch.exe APPLICATION ARGV0 [ARGUMENTS...]
//
// A Windows program that the wine tests start in place of the tool, so that
// the tool gets the environment and argv[0] a test asks for. Wine does not
// pass TMP and TEMP on from the Unix side: it fills them from its registry.
// This starts APPLICATION with the command line from ARGV0 on, exactly as
// wine quoted it, after removing TMP and TEMP and then setting NAME to VALUE
// for each variable CAWV_CHILD_NAME=VALUE (which it removes). It ends with
// the tool's exit code, or 255 when the tool cannot be started.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kChildPrefix[] = "CAWV_CHILD_";
const UINT kLaunchFailed = 255;

// Past one token of a command line and the blanks after it. The launcher's
// own path and the application are paths, which hold no double quote inside.
const char* SkipToken(const char* text) {
  if (*text == '"') {
    ++text;
    while (*text != '\0' && *text != '"') ++text;
    if (*text == '"') ++text;
  } else {
    while (*text != '\0' && *text != ' ' && *text != '\t') ++text;
  }
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

std::string Token(const char* start, const char* end) {
  std::string token(start, static_cast<size_t>(end - start));
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    token = token.substr(1, token.size() - 2);
  }
  return token;
}

void PrepareEnvironment() {
  SetEnvironmentVariableA("TMP", nullptr);
  SetEnvironmentVariableA("TEMP", nullptr);
  std::vector<std::string> entries;
  LPCH block = GetEnvironmentStrings();
  for (const char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    if (strncmp(entry, kChildPrefix, sizeof kChildPrefix - 1) == 0) entries.push_back(entry);
  }
  FreeEnvironmentStringsA(block);
  for (const std::string& entry : entries) {
    size_t equals = entry.find('=');
    std::string prefixed = entry.substr(0, equals);
    std::string name = prefixed.substr(sizeof kChildPrefix - 1);
    SetEnvironmentVariableA(prefixed.c_str(), nullptr);
    SetEnvironmentVariableA(name.c_str(), entry.c_str() + equals + 1);
  }
}

// The child must write where the launcher writes, whatever kind of handle
// wine made of the Unix side's descriptors.
HANDLE Inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

}  // namespace

int main() {
  const char* line = GetCommandLineA();
  const char* application_start = SkipToken(line);
  const char* child_line = SkipToken(application_start);
  if (*application_start == '\0' || *child_line == '\0') {
    fputs("usage: cawv-launch.exe APPLICATION ARGV0 [ARGUMENTS...]\n", stderr);
    return kLaunchFailed;
  }
  std::string application = Token(application_start, child_line);
  std::vector<char> command(child_line, child_line + strlen(child_line) + 1);
  PrepareEnvironment();

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    fprintf(stderr, "cawv-launch.exe: cannot start %s: error %lu\n", application.c_str(),
            static_cast<unsigned long>(GetLastError()));
    return kLaunchFailed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}
