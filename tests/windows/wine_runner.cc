#include "wine_runner.h"

#include <unistd.h>

#include <cstdlib>

namespace cawv::test {
namespace {

// The launcher hands each CAWV_CHILD_NAME=VALUE on to the tool as NAME.
const char kChildPrefix[] = "CAWV_CHILD_";

// Root is refused nothing by file modes; without these it is like anyone.
const char kDropOverrides[] = "--bounding-set=-dac_override,-dac_read_search";

// The environment variable `name` when set and not empty, else `fallback`.
std::string Chosen(const char* name, const char* fallback) {
  const char* chosen = std::getenv(name);
  return chosen != nullptr && chosen[0] != '\0' ? chosen : fallback;
}

void SetWineEnvironment(ProcessOptions* options) {
  options->env["WINEPREFIX"] = CAWV_WINE_PREFIX;
  // Wine appends WINEPATH to the PATH of every Windows process it starts,
  // and the launcher hands that PATH on to the tool.
  options->env["WINEPATH"] = WindowsPath(WindowsDllDir());
  options->env["WINEDEBUG"] = "-all";
  const char* home = std::getenv("HOME");
  options->env["HOME"] = home != nullptr ? home : CAWV_WINE_PREFIX;
}

}  // namespace

std::string WindowsPath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Crlf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

std::string WindowsBinDir() { return Chosen("CAWV_WINDOWS_BIN_DIR", CAWV_WINDOWS_BIN_DIR); }
std::string WindowsDllDir() { return Chosen("CAWV_WINDOWS_DLL_DIR", CAWV_WINDOWS_DLL_DIR); }
std::string WindowsDllConvention() { return Chosen("CAWV_WINDOWS_DLL_CONVENTION", "cdecl"); }
std::string DriveRDir() { return CAWV_WINE_DRIVE_R; }
std::string DriveCDir() { return std::string(CAWV_WINE_PREFIX) + "/drive_c"; }

bool CanRefuseLikeAUser() { return geteuid() != 0 || CAWV_SETPRIV[0] != '\0'; }

ProcessOptions WineProcess(const WineRequest& request) {
  ProcessOptions options;
  std::vector<std::string> wine_args = {
      CAWV_WINE_LAUNCHER,
      WindowsPath((request.program_dir.empty() ? WindowsBinDir() : request.program_dir) + "/" +
                  request.tool + ".exe"),
      request.tool};
  wine_args.insert(wine_args.end(), request.args.begin(), request.args.end());
  if (request.refused_like_a_user && geteuid() == 0) {
    options.program = CAWV_SETPRIV;
    options.args = {kDropOverrides, "--", CAWV_WINE};
  } else {
    options.program = CAWV_WINE;
  }
  options.args.insert(options.args.end(), wine_args.begin(), wine_args.end());

  SetWineEnvironment(&options);
  for (const auto& [name, value] : request.env) options.env[kChildPrefix + name] = value;
  options.stdin_data = request.stdin_data;
  options.cwd = request.cwd;
  return options;
}

ProcessResult RunUnderWine(const WineRequest& request) { return RunProcess(WineProcess(request)); }

ProcessOptions WineProgram(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = CAWV_WINE;
  options.args = {program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  SetWineEnvironment(&options);
  return options;
}

}  // namespace cawv::test
