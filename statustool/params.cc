#include "params.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exit_status.h"
#include "fixed_text.h"
#include "platform.h"
#include "state.h"
#include "trace.h"

namespace {

const char kSwitchDebug[] = "/debug";
const char kSwitchLog[] = "/log";
const char kSwitchRetry[] = "/retry=";
const size_t kSwitchRetryLength = sizeof kSwitchRetry - 1;
const int32_t kMaxRetries = 10;

const int kPlainCountRequired = 7;    // program name and the six required values
const int kPlainCountWithStatus = 8;  // ... and the status text
const int kPasswordPosition = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C library's default locale knows it; a locale must not
// change which "/retry=" values are numbers.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsRetrySwitch(const char* arg) {
  for (size_t i = 0; i < kSwitchRetryLength; ++i) {
    if (LowerAscii(arg[i]) != kSwitchRetry[i]) return false;  // also stops at the zero
  }
  return true;
}

// The value behind "/retry=": blanks, an optional sign, the leading digits;
// no digits give 0. Only the size matters, and anything above the cap is the
// cap, so the magnitude stops growing there and can never overflow.
int32_t RetriesFromSwitch(const char* value) {
  while (IsSpace(*value)) ++value;
  if (*value == '+' || *value == '-') ++value;
  int32_t magnitude = 0;
  for (; IsDigit(*value); ++value) {
    magnitude = magnitude * 10 + (*value - '0');
    if (magnitude > kMaxRetries) return kMaxRetries;
  }
  return magnitude;
}

// The severity's leading digits. Returns 0 when they do not fit in 32 bits:
// wrapping could turn them into another valid code.
int ParseSeverity(const char* text, int32_t* value) {
  int32_t number = 0;
  for (; IsDigit(*text); ++text) {
    int32_t digit = *text - '0';
    if (number > (INT32_MAX - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  *value = number;
  return 1;
}

// One '*' per character of `text`, cut to what `mask` holds.
void MaskText(char* mask, size_t capacity, const char* text) {
  size_t length = strlen(text);
  if (length >= capacity) length = capacity - 1;
  memset(mask, '*', length);
  mask[length] = '\0';
}

// Values are refused, never cut: a cut class or object name could update a
// different object. Returns 1 when `arg` fitted whole.
int CopyField(char* field, size_t capacity, const char* arg) {
  return BoundedCopy(field, capacity, arg).truncated ? 0 : 1;
}

// Shows the usage for a refused command line; returns 0 for ParseParams.
int Refuse(int argc) {
  ShowUsage(argc - 1);
  return 0;
}

}  // namespace

int ParseParams(int argc, char** argv, ParsedParams* params) {
  char sRetry[20];  // the whole "/retry=" switch: "/retry=" and up to 12 characters
  int switchCount = 0;
  int retryTooLong = 0;

  params->sStatus_Text[0] = '\0';

  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, kSwitchDebug) == 0) {
      bDebug = 1;
      ++switchCount;
    }
    if (strcmp(arg, kSwitchLog) == 0) {
      bLog = 1;
      ++switchCount;
      (void)OpenTraceLog();
    }
    if (IsRetrySwitch(arg)) {
      ++switchCount;
      // Refused only once the scan is over, so that switches further on
      // still take effect and the echo shows the whole command line.
      if (BoundedCopy(sRetry, sizeof sRetry, arg).truncated) {
        retryTooLong = 1;
      } else {
        retries = RetriesFromSwitch(sRetry + kSwitchRetryLength);
      }
    }
  }

  if (bLog || bDebug) PrintArgs(argc, argv);

  const int plainCount = argc - switchCount;
  if (retryTooLong || plainCount < kPlainCountRequired) return Refuse(argc);

  if (!CopyField(params->sRepository, sizeof params->sRepository, argv[1]) ||
      !CopyField(params->sClass, sizeof params->sClass, argv[2]) ||
      !CopyField(params->sUserID, sizeof params->sUserID, argv[3]) ||
      !CopyField(params->sPassword, sizeof params->sPassword, argv[4]) ||
      !CopyField(params->sObjectName, sizeof params->sObjectName, argv[5])) {
    return Refuse(argc);
  }

  if (!IsDigit(argv[6][0]) || !ParseSeverity(argv[6], &params->lStatusNo)) return Refuse(argc);

  if (plainCount == kPlainCountWithStatus && argv[7][0] != '/' &&
      !CopyField(params->sStatus_Text, sizeof params->sStatus_Text, argv[7])) {
    return Refuse(argc);
  }
  return 1;
}

void PrintArgs(int argc, char** argv) {
  // The password echoed whatever its length, up to what one trace message
  // holds; a longer one is cut there like any other long argument.
  char sMask[sizeof sTraceBuf];  // position 4 as '*'s; 2047 characters and the zero

  for (int i = 0; i < argc; ++i) {
    if (i == kPasswordPosition) {
      MaskText(sMask, sizeof sMask, argv[i]);
      TracePrintf(sTraceBuf, "%s ", sMask);
    } else {
      TracePrintf(sTraceBuf, "%s ", argv[i]);
    }
  }
  TracePrintf(sTraceBuf, "\n\n");
}

void DisplayParsedParams(const char* sRepository, const char* sClass, const char* sUserID,
                         const char* sPassword, const char* sObjectName, int32_t lStatusNo,
                         const char* sStatus_Text) {
  char sMaskedPassword[31];  // one '*' per character of sPassword; 30 and the zero
  static_assert(sizeof sMaskedPassword == kCalvorn2MaxPassword + 1, "a mask of every password");

  TracePrintf(sTraceBuf, "function DisplayParsedParams: \n");
  TracePrintf(sTraceBuf, "    sRepository=%s\n", sRepository);
  TracePrintf(sTraceBuf, "    sClass=%s\n", sClass);
  TracePrintf(sTraceBuf, "    sUserID=%s\n", sUserID);
  TracePrintf(sTraceBuf, "    sPassword=");
  MaskText(sMaskedPassword, sizeof sMaskedPassword, sPassword);
  TracePrintf(sTraceBuf, "%s\n", sMaskedPassword);
  TracePrintf(sTraceBuf, "    sObjectName=%s\n", sObjectName);
  TracePrintf(sTraceBuf, "    lStatusNo=%ld\n", static_cast<long>(lStatusNo));
  TracePrintf(sTraceBuf, "    sStatus_Text=%s\n", sStatus_Text);
  TracePrintf(sTraceBuf, "    retries=%d\n", static_cast<int>(retries));
}

void ShowUsage(int n) {
  // The usage text ends its lines the way the trace around it does.
  PlatformSetStdoutTextMode();
  fputs(
      "\nCalvorn2 Repository Class UserID Password ObjName Severity\n"
      "         [Status_Text] [/debug] [/log] [/retry=x]\n\n",
      stdout);
  fputs("where:\n", stdout);
  fputs("         x = 1 to 10; default = 3\n\n", stdout);
  if (n != 0) {
    if (bLog || bDebug) {
      TracePrintf(sTraceBuf, "Calvorn2 aborted - invalid parameter(s)\n");
      CloseTraceLog();
    } else {
      fputs("Calvorn2 is aborting\n", stdout);
    }
  }
}
