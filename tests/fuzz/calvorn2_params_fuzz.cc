// Calvorn2's command line: every line is either refused with the usage text
// and exit code 1, or accepted with the values the rules of docs/calvorn2.md give, and the
// parameter report then shows exactly those values, the password masked.
#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "params.h"
#include "state.h"
#include "test_seams.h"

namespace {

std::string log_dir;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsRetry(const std::string& arg) {
  static const char kRetry[] = "/retry=";
  if (arg.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRetry[i]) return false;
  }
  return true;
}

// The documented rule, written from the text rather than from the code:
// blanks, a sign, digits; the absolute value capped at 10.
int32_t RetryValue(const std::string& value) {
  size_t i = value.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return 0;
  if (value[i] == '+' || value[i] == '-') ++i;
  std::string digits;
  while (i < value.size() && IsDigit(value[i])) digits += value[i++];
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.size() > 2) return 10;
  int32_t n = digits.empty() ? 0 : std::stoi(digits);
  return n > 10 ? 10 : n;
}

struct Expected {
  bool accepted = false;
  bool debug = false;
  bool log = false;
  int32_t retries = 3;
  int32_t severity = 0;
  std::string status;
};

Expected Model(const std::vector<std::string>& args) {
  Expected e;
  int switches = 0;
  bool retry_too_long = false;
  for (const std::string& a : args) {
    if (a == "/debug") e.debug = true, ++switches;
    if (a == "/log") e.log = true, ++switches;
    if (IsRetry(a)) {
      ++switches;
      if (a.size() > 19) {
        retry_too_long = true;
      } else {
        e.retries = RetryValue(a.substr(7));
      }
    }
  }
  const int plain = static_cast<int>(args.size()) - switches;
  if (retry_too_long || plain < 7) return e;
  for (int i = 1; i <= 4; ++i) {
    if (args[i].size() > 30) return e;
  }
  if (args[5].size() > 246) return e;
  const std::string& sev = args[6];
  if (sev.empty() || !IsDigit(sev[0])) return e;
  std::string digits;
  for (char c : sev) {
    if (!IsDigit(c)) break;
    digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) return e;
  e.severity = digits.empty() ? 0 : static_cast<int32_t>(std::stol(digits));
  if (plain == 8 && (args[7].empty() || args[7][0] != '/')) {
    if (args[7].size() > 999) return e;
    e.status = args[7];
  }
  e.accepted = true;
  return e;
}

std::string Echo(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    text += (i == 4 ? std::string(args[i].size(), '*') : args[i]) + " ";
  }
  return text + "\n\n";
}

std::string Report(const std::vector<std::string>& args, const Expected& e) {
  return "function DisplayParsedParams: \n    sRepository=" + args[1] + "\n    sClass=" + args[2] +
         "\n    sUserID=" + args[3] + "\n    sPassword=" + std::string(args[4].size(), '*') +
         "\n    sObjectName=" + args[5] + "\n    lStatusNo=" + std::to_string(e.severity) +
         "\n    sStatus_Text=" + e.status + "\n    retries=" + std::to_string(e.retries) + "\n";
}

const char kUsage[] =
    "\nCalvorn2 Repository Class UserID Password ObjName Severity\n"
    "         [Status_Text] [/debug] [/log] [/retry=x]\n\n"
    "where:\n"
    "         x = 1 to 10; default = 3\n\n";

// "Tmp file NAME" lines of the /log switches come before any trace.
// Each "/log" prints one line about its log file before any trace; only
// those are dropped, so that an argument echoed at the start of the trace
// that happens to read "Tmp file ..." is still compared.
std::string DropTmpFileLines(std::string out, const std::vector<std::string>& args) {
  size_t lines = 0;
  for (const std::string& a : args) lines += a == "/log" ? 1 : 0;
  const std::string named = "Tmp file " + log_dir + "/CalvornLog";
  for (; lines > 0; --lines) {
    if (out.rfind(named, 0) != 0 && out.rfind("Did not create tmp file\n", 0) != 0) break;
    size_t end = out.find('\n');
    out.erase(0, end == std::string::npos ? out.size() : end + 1);
  }
  return out;
}

// A repeated "/log" leaves the earlier log files open until the process
// ends, as the tool does; in one process running input after input they
// would use up every descriptor, so those into the log folder are closed.
// Their streams stay behind with nothing buffered (nothing is ever written
// to a log file that a later "/log" replaced), so no flush writes anywhere.
void CloseLogFiles() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  std::vector<int> open_logs;
  while (dirent* entry = readdir(fds)) {
    char target[4096];  // the path the descriptor is open on
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (strncmp(target, log_dir.c_str(), log_dir.size()) == 0 && target[log_dir.size()] == '/') {
      open_logs.push_back(atoi(entry->d_name));
    }
  }
  closedir(fds);
  for (int fd : open_logs) close(fd);
}

void RemoveLogs() {
  CloseLogFiles();
  DIR* dir = opendir(log_dir.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') unlink((log_dir + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/cawv-fuzz-calvorn2-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  log_dir = dir;
  setenv("TMP", dir, 1);
  // libFuzzer ends with exit(), which runs this: no log folder outlives a run.
  atexit([] {
    ResetTraceForTesting();
    RemoveLogs();
    rmdir(log_dir.c_str());
  });
  cawv_fuzz::CaptureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = cawv_fuzz::SplitArguments(data, size, 16);
  const Expected expected = Model(args);

  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (std::vector<char>& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  ResetTraceForTesting();
  retries = 3;
  cawv_fuzz::TakeStdout();
  static ParsedParams params;
  memset(&params, 'x', sizeof params);
  bool accepted = ParseParams(static_cast<int>(args.size()), argv.data(), &params) != 0;
  std::string shown = cawv_fuzz::TakeStdout();

  if (expected.accepted != accepted) {
    cawv_fuzz::Fail("accepted", expected.accepted ? "yes" : "no", accepted ? "yes" : "no");
  }
  cawv_fuzz::Expect("switches set", bDebug == expected.debug && bLog == expected.log);
  // One trace message holds 2047 characters; longer arguments are cut in the
  // echo, which only the other tests check.
  bool echo_exact = true;
  for (const std::string& a : args) echo_exact = echo_exact && a.size() < 2000;
  std::string trace = DropTmpFileLines(shown, args);

  if (!accepted) {
    std::string tail = args.size() == 1 ? ""
                       : expected.debug ? "Calvorn2 aborted - invalid parameter(s)\n"
                       : expected.log   ? ""
                                        : "Calvorn2 is aborting\n";
    std::string want = (expected.debug ? Echo(args) : "") + kUsage + tail;
    if (echo_exact) cawv_fuzz::ExpectEq("refused line output", want, trace);
  } else {
    cawv_fuzz::ExpectEq("retries", std::to_string(expected.retries), std::to_string(retries));
    cawv_fuzz::ExpectEq("severity", std::to_string(expected.severity),
                        std::to_string(params.lStatusNo));
    cawv_fuzz::ExpectEq("status text", expected.status, params.sStatus_Text);
    cawv_fuzz::ExpectEq("repository", args[1], params.sRepository);
    cawv_fuzz::ExpectEq("class", args[2], params.sClass);
    cawv_fuzz::ExpectEq("user", args[3], params.sUserID);
    cawv_fuzz::ExpectEq("password", args[4], params.sPassword);
    cawv_fuzz::ExpectEq("object", args[5], params.sObjectName);
    std::string want = expected.debug ? Echo(args) : "";
    if (echo_exact) cawv_fuzz::ExpectEq("accepted line output", want, trace);

    bDebug = 1;
    DisplayParsedParams(params.sRepository, params.sClass, params.sUserID, params.sPassword,
                        params.sObjectName, params.lStatusNo, params.sStatus_Text);
    cawv_fuzz::ExpectEq("parameter report", Report(args, expected), cawv_fuzz::TakeStdout());
  }
  ResetTraceForTesting();
  if (expected.log) RemoveLogs();
  return 0;
}
