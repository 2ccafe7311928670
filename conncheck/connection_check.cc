#include "connection_check.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if !defined(_WIN32)
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "cawvapi.h"
#include "cawvapi_invoke.h"
#include "cawvapi_limits.h"

#if defined(__GNUC__)
#define WRENFOLD_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define WRENFOLD_PRINTF_FORMAT
#endif

namespace {

const char kSwitchDebug[] = "/debug";
const char kContextName[] = "Wrenfold";

// Flushed at once: the person at the console must see each step before the
// next one, which may take long or hang inside the library, begins.
WRENFOLD_PRINTF_FORMAT void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

// Copies into a buffer of `capacity` bytes and always terminates it.
// Returns 0 when the text fitted whole, 1 when it had to be cut.
int CopyText(char* buffer, size_t capacity, const char* text) {
  int length = snprintf(buffer, capacity, "%s", text);
  return length < 0 || static_cast<size_t>(length) >= capacity;
}

// Only A to Z, byte by byte: tolower follows the locale and could change
// bytes of other alphabets, which must reach the sign-on as typed.
void LowerCaseInPlace(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

// Fills `mask` with one '*' per character of `text`, cut to its capacity.
void MaskText(char* mask, size_t capacity, const char* text) {
  size_t length = strlen(text);
  if (length >= capacity) length = capacity - 1;
  memset(mask, '*', length);
  mask[length] = '\0';
}

// The echo masks a password of any length, even one too long for the
// password buffer, so it writes the stars itself.
void SayMaskedArgument(int number, const char* text) {
  printf("argv[%d]=", number);
  for (; *text != '\0'; ++text) putchar('*');
  putchar('\n');
  fflush(stdout);
}

void ShowUsage() {
  Say("Wrenfold checks the parameters passed from InstallShield are valid\n\n");
  Say("Usage Wrenfold Repository UserID Passwor\n");
  Say("Returns: 1 if Wrenfold could not connect to TNG repository\n");
  Say("         0 if Wrenfold connected successfully to TNG respository\n");
}

#if defined(_WIN32)

// At end of input, or when standard input cannot be read, getchar returns
// at once, so an installer that gives no console is never held up.
void WaitForKey() { (void)getchar(); }

#else

// The terminal's settings while a key is awaited, put back by the signals
// that may end the process meanwhile.
termios saved_terminal;
const int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void RestoreTerminalAndDie(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// One key, as the prompt says: on a terminal, whose canonical mode would
// wait for a whole line, that mode is off for this one read and restored
// afterwards, also when a signal ends the wait. From a pipe or a file one
// character is read, and at end of input, or when standard input cannot
// be read, getchar returns at once, so an installer that gives no console
// is never held up.
void WaitForKey() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    (void)getchar();
    return;
  }
  struct sigaction restore = {};
  restore.sa_handler = RestoreTerminalAndDie;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &restore, &previous[i]);
  }
  termios one_key = saved_terminal;
  one_key.c_lflag &= static_cast<tcflag_t>(~ICANON);
  one_key.c_cc[VMIN] = 1;
  one_key.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &one_key);
  unsigned char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
}

#endif

// Starts the kernel context, signs on and closes the connection again.
// Returns the exit code.
int CheckSignOn(const char* sRepository, const char* sUserID, const char* sPassword, int debug) {
  TNGWV_HANDLE hKernel = 0;
  TNGWV_HANDLE hRepository = 0;
  char sMasked[128];  // the password as one '*' per character; 127 and the zero
  static_assert(sizeof sMasked == kWrenfoldMaxPassword + 1, "a mask of every password");
  int tngwv_rc;
  int wc_rc;
  int result;

  if (debug) Say("Starting the Kernel\n");
  // The context is never stopped: the process ends straight after the check
  // and takes the context with it.
  tngwv_rc = CAWVAPI_INVOKE(TNGWV_Kernel_Start, kContextName, &hKernel, 0);
  if (tngwv_rc != 0) {
    if (debug) Say("Error starting kernel\n");
    return kWrenfoldFailed;
  }

  wc_rc = CAWVAPI_INVOKE(TNGWV_Repository_ConnectAndSignOn, hKernel, sRepository, &hRepository,
                         sUserID, sPassword);
  if (wc_rc != 0) {
    if (debug) {
      MaskText(sMasked, sizeof sMasked, sPassword);
      Say("Error logging to %s as UserID %s with Password %s; wc_rc= %d\n", sRepository, sUserID,
          sMasked, wc_rc);
    }
    result = kWrenfoldFailed;
  } else {
    result = kWrenfoldSignedOn;
  }

  // A failed sign-on may still have opened a connection; the handle, not
  // the return code, says whether there is one to close.
  if (hRepository != 0) {
    (void)CAWVAPI_INVOKE(TNGWV_Repository_Disconnect, &hRepository);
    if (debug) Say("Disconnected from repository %s.\n", sRepository);
  }
  return result;
}

}  // namespace

int RunConnectionCheck(int argc, char** argv) {
  char sRepository[30];  // argument 1 as typed; 29 characters and the zero
  char sUserID[128];     // argument 2 as typed; 127 characters and the zero
  char sPassword[128];   // argument 3 lower-cased; 127 characters and the zero
  static_assert(sizeof sRepository == kWrenfoldMaxRepository + 1, "sRepository");
  static_assert(sizeof sUserID == kWrenfoldMaxUserId + 1, "sUserID");
  static_assert(sizeof sPassword == kWrenfoldMaxPassword + 1, "sPassword");
  // Per argument 1 to 3: its limit when it did not fit its buffer, else 0.
  int limitExceeded[4] = {0, 0, 0, 0};
  int debug = 0;
  int passwordGiven = 0;  // argument 3 is the password, not the switch
  int refused = 0;
  int result;
  int i;

  memset(sRepository, 0, sizeof sRepository);
  sPassword[0] = '\0';

  if (argc < 3) {
    ShowUsage();
    WaitForKey();
    return kWrenfoldFailed;
  }

  // Over-long arguments are refused rather than cut: a cut repository name
  // could sign on to another repository and report success for it.
  if (CopyText(sRepository, sizeof sRepository, argv[1])) {
    limitExceeded[1] = static_cast<int>(sizeof sRepository - 1);
  }
  if (CopyText(sUserID, sizeof sUserID, argv[2])) {
    limitExceeded[2] = static_cast<int>(sizeof sUserID - 1);
  }
  if (argc > 3) {
    LowerCaseInPlace(argv[3]);
    if (strcmp(argv[3], kSwitchDebug) == 0) {
      debug = 1;
    } else {
      passwordGiven = 1;
      if (CopyText(sPassword, sizeof sPassword, argv[3])) {
        limitExceeded[3] = static_cast<int>(sizeof sPassword - 1);
      }
    }
  }
  // With a fourth argument, it alone decides; "/debug" third then only
  // means an empty password.
  if (argc > 4) {
    LowerCaseInPlace(argv[4]);
    debug = strcmp(argv[4], kSwitchDebug) == 0;
  }

  if (debug) {
    for (i = 1; i < argc; ++i) {
      if (i == 3 && passwordGiven) {
        SayMaskedArgument(i, argv[i]);
      } else {
        Say("argv[%d]=%s\n", i, argv[i]);
      }
    }
  }

  for (i = 1; i <= 3; ++i) {
    if (limitExceeded[i] != 0) {
      refused = 1;
      if (debug) Say("Argument %d is longer than %d characters\n", i, limitExceeded[i]);
    }
  }

  result = refused ? kWrenfoldFailed : CheckSignOn(sRepository, sUserID, sPassword, debug);

  if (debug) {
    Say("Wrenfold returned %d\n", result);
    Say("Press any key to continue\n");
    WaitForKey();
  }
  return result;
}
