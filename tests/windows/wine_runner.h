// Runs the Windows build's tools under wine, each started by cawv-launch.exe
// so that it gets exactly the Windows environment and argv[0] a test gives.
// The prefix is made once, before the first test (wine_prefix.sh).
#ifndef CAWV_TESTS_WINDOWS_WINE_RUNNER_H_
#define CAWV_TESTS_WINDOWS_WINE_RUNNER_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace cawv::test {

struct WineRequest {
  std::string tool;  // "Calvorn2" or "Wrenfold"; also the tool's argv[0]
  // Where <tool>.exe is, a Unix path; empty: WindowsBinDir().
  std::string program_dir;
  std::vector<std::string> args;
  // The tool's whole environment, besides what wine itself adds (its WINE*
  // variables and the like); TMP and TEMP are set only when given here.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_data;  // none: standard input is /dev/null
  std::string cwd;                        // Unix path; empty: the test's own
  // As root, drop the capabilities that override file modes, so that a
  // directory with mode 000 is refused as it would be to anyone else.
  bool refused_like_a_user = false;
};

// The process that runs `request`, for RunProcess or a process of one's own.
ProcessOptions WineProcess(const WineRequest& request);

ProcessResult RunUnderWine(const WineRequest& request);

// A Windows program of the tests (a Unix path) run by wine as it stands,
// with wine's environment alone.
ProcessOptions WineProgram(const std::string& program, const std::vector<std::string>& args);

// Whether refused_like_a_user can be honoured here (as root it needs setpriv).
bool CanRefuseLikeAUser();

// The Windows path wine gives an absolute Unix path: its Z: drive is "/".
std::string WindowsPath(const std::string& unix_path);

// Every "\n" as "\r\n": what a text-mode stream of the C runtime writes.
std::string Crlf(const std::string& text);

// Each line followed by "\n".
std::string JoinLines(const std::vector<std::string>& lines);

// Where the Windows build's executables are: the folder that CMake was
// given, unless the environment variable CAWV_WINDOWS_BIN_DIR names another
// for this run.
std::string WindowsBinDir();

// Where our own CAWVAPI.dll is, a folder of its own apart from the
// executables: the one CMake was given, unless CAWV_WINDOWS_DLL_DIR names
// another for this run (the stdcall build of the DLL beside the cdecl one).
// Every wine run finds it through PATH (wine's WINEPATH), the way Windows
// finds the platform's DLL when it is not beside the program.
std::string WindowsDllDir();

// The calling convention of that DLL, "cdecl" or "stdcall": the
// environment variable CAWV_WINDOWS_DLL_CONVENTION, cdecl when unset.
std::string WindowsDllConvention();

// A directory that the prefix maps as drive R:, and the prefix's drive C:.
std::string DriveRDir();
std::string DriveCDir();

}  // namespace cawv::test

#endif  // CAWV_TESTS_WINDOWS_WINE_RUNNER_H_
