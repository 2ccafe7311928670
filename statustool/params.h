// The command line of Calvorn2 and the report of what was parsed.
#ifndef CALVORN2_PARAMS_H_
#define CALVORN2_PARAMS_H_

#include <stdint.h>

#include "cawvapi_limits.h"

struct ParsedParams {
  char sRepository[31];     // position 1, up to 30 characters
  char sClass[31];          // position 2, up to 30 characters
  char sUserID[31];         // position 3, up to 30 characters
  char sPassword[31];       // position 4, up to 30 characters
  char sObjectName[247];    // position 5, up to 246 characters
  int32_t lStatusNo;        // position 6: the severity code
  char sStatus_Text[1000];  // position 7, optional, up to 999 characters
};

// Each value and its terminating zero.
static_assert(sizeof(ParsedParams::sRepository) == kCalvorn2MaxRepository + 1, "sRepository");
static_assert(sizeof(ParsedParams::sClass) == kCalvorn2MaxClass + 1, "sClass");
static_assert(sizeof(ParsedParams::sUserID) == kCalvorn2MaxUserId + 1, "sUserID");
static_assert(sizeof(ParsedParams::sPassword) == kCalvorn2MaxPassword + 1, "sPassword");
static_assert(sizeof(ParsedParams::sObjectName) == kCalvorn2MaxObjectName + 1, "sObjectName");
static_assert(sizeof(ParsedParams::sStatus_Text) == kCalvorn2MaxStatusText + 1, "sStatus_Text");

// Sets the switches and fills `params`; returns 1 for an accepted command
// line. Otherwise shows the usage (ShowUsage) and returns 0: the tool then
// ends with kExitUsage and nothing more.
int ParseParams(int argc, char** argv, ParsedParams* params);

// Echoes the argument vector to the trace, the password masked.
void PrintArgs(int argc, char** argv);

void DisplayParsedParams(const char* sRepository, const char* sClass, const char* sUserID,
                         const char* sPassword, const char* sObjectName, int32_t lStatusNo,
                         const char* sStatus_Text);

// Prints the usage text and, for a command line that was given, that the
// tool aborts. `n` is the number of arguments after the program name.
void ShowUsage(int n);

#endif  // CALVORN2_PARAMS_H_
