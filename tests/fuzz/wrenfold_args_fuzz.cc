// Wrenfold's arguments against a stand-in client library that records what
// it is given: the library sees the repository and user as typed and the
// password lower-cased (A-Z only), nothing at all when an argument is too
// long, the exit code follows the sign-on, an opened connection is closed,
// and the debug echo masks the password as one '*' per character.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cawvapi.h"
#include "connection_check.h"
#include "fuzz_support.h"

namespace {

// Each input is judged by comparing RunConnectionCheck with a small model computed from the same
// bytes. The first byte chooses how the stubs below answer, and the rest is split at zero bytes
// into argv. The stubs stand for the client library's entry points, and the one global here links
// them to the test: they read their return codes from it and append each call to its list. After
// the run, the ordered calls, exit code, recorded strings and captured output are compared with
// the expected ones. The global must be reset before every input, and standard output drained
// before the run.
struct Library {
  int32_t start_rc = 0;
  int32_t sign_on_rc = 0;
  bool sign_on_leaves_handle = false;
  std::vector<std::string> calls;
  std::string repository, user, password;
  TNGWV_HANDLE connection = 0;
} library;

// Tests the ASCII range directly, so the locale plays no part and bytes above 127 pass through
// unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" {
int32_t TNGWV_Kernel_Start(const char* name, TNGWV_HANDLE* kernel, int32_t) {
  library.calls.push_back(std::string("start ") + name);
  // The handle is written only on success. Its value 1 reappears in the sign-on entry, which
  // proves that the started kernel was the one passed on.
  if (library.start_rc == 0) *kernel = 1;
  return library.start_rc;
}
int32_t TNGWV_Repository_ConnectAndSignOn(TNGWV_HANDLE kernel, const char* repository,
                                          TNGWV_HANDLE* handle, const char* user,
                                          const char* password) {
  library.calls.push_back("sign-on " + std::to_string(kernel));
  library.repository = repository;
  library.user = user;
  library.password = password;
  // A failing sign-on can still hand out handle 2, and that connection then has to be disconnected
  // too. Otherwise a failure leaves the caller's handle untouched.
  if (library.sign_on_rc == 0 || library.sign_on_leaves_handle) *handle = library.connection = 2;
  return library.sign_on_rc;
}
int32_t TNGWV_Repository_Disconnect(TNGWV_HANDLE* handle) {
  // Logged before the handle is zeroed, so the entry shows which connection was closed.
  library.calls.push_back("disconnect " + std::to_string(*handle));
  *handle = 0;
  return 0;
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // WaitForKey reads one character: end of input lets it return at once.
  if (freopen("/dev/null", "r", stdin) == nullptr) return 1;
  // Must precede any TakeStdout, which seeks and truncates descriptor 1 and aborts where that
  // fails, as on a pipe.
  cawv_fuzz::CaptureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  library = Library();
  // For a first byte of 6, start succeeds, sign-on returns 7 but leaves a handle: start, sign-on
  // and disconnect are expected, with exit code 1.
  library.start_rc = (data[0] & 1) ? 5 : 0;
  library.sign_on_rc = (data[0] & 2) ? 7 : 0;
  library.sign_on_leaves_handle = (data[0] & 4) != 0;
  std::vector<std::string> args = cawv_fuzz::SplitArguments(data + 1, size - 1, 8);

  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  // Every argument gets its own writable, zero-terminated copy. The expectations below use args,
  // so edits made in place through argv cannot alter them.
  for (const std::string& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (std::vector<char>& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  cawv_fuzz::TakeStdout();
  const int rc = RunConnectionCheck(static_cast<int>(args.size()), argv.data());
  const std::string shown = cawv_fuzz::TakeStdout();

  const size_t argc = args.size();
  const std::string third = argc > 3 ? Lower(args[3]) : "";
  // A third argument reading "/debug" in any case is the switch, not a password. With a fourth
  // argument present, that one alone decides debug: "/debug x" gives an empty password and no
  // echo.
  const bool password_given = argc > 3 && third != "/debug";
  const bool debug = argc > 4 ? Lower(args[4]) == "/debug" : (argc > 3 && !password_given);
  const std::string password = password_given ? third : "";
  // The limits are inclusive: a repository of 29 characters still reaches the library, one of 30
  // causes no call at all.
  const bool too_long =
      argc >= 3 && (args[1].size() > 29 || args[2].size() > 127 || password.size() > 127);
  const bool called = argc >= 3 && !too_long;

  std::vector<std::string> calls;
  int want_rc = 1;
  if (called) {
    calls.push_back("start Wrenfold");
    if (library.start_rc == 0) {
      calls.push_back("sign-on 1");
      if (library.sign_on_rc == 0 || library.sign_on_leaves_handle) calls.push_back("disconnect 2");
      if (library.sign_on_rc == 0) want_rc = 0;
    }
  }
  std::string want_calls, got_calls;
  for (const std::string& c : calls) want_calls += c + "\n";
  for (const std::string& c : library.calls) got_calls += c + "\n";
  cawv_fuzz::ExpectEq("library calls", want_calls, got_calls);
  cawv_fuzz::ExpectEq("exit code", std::to_string(want_rc), std::to_string(rc));
  // Without a successful start no sign-on happens, and the recorded strings are still empty from
  // the reset.
  if (called && library.start_rc == 0) {
    cawv_fuzz::ExpectEq("repository as typed", args[1], library.repository);
    cawv_fuzz::ExpectEq("user as typed", args[2], library.user);
    cawv_fuzz::ExpectEq("password lower-cased", password, library.password);
  }
  if (argc >= 3 && debug) {
    std::string echo;
    for (size_t i = 1; i < argc; ++i) {
      // The mask keeps the typed length, while a switch is echoed lower-cased: "AbC /DEBUG" shows
      // as "***" and "/debug". Arguments from the fifth on appear as typed.
      const std::string shown_arg = i == 3 && password_given ? std::string(args[3].size(), '*')
                                    : i == 3 || i == 4       ? Lower(args[i])
                                                             : args[i];
      echo += "argv[" + std::to_string(i) + "]=" + shown_arg + "\n";
    }
    cawv_fuzz::Expect("debug echo first", shown.compare(0, echo.size(), echo) == 0);
    std::string ending =
        "Wrenfold returned " + std::to_string(want_rc) + "\nPress any key to continue\n";
    // The size test keeps the subtraction from wrapping round when the output is shorter than the
    // ending.
    cawv_fuzz::Expect("debug ending",
                      shown.size() >= ending.size() &&
                          shown.compare(shown.size() - ending.size(), ending.size(), ending) == 0);
  } else if (argc >= 3) {
    cawv_fuzz::ExpectEq("silent without /debug", "", shown);
  }
  return 0;
}
