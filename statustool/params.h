// The command line of Calvorn2 and the report of what was parsed.
#ifndef CALVORN2_PARAMS_H_
#define CALVORN2_PARAMS_H_

#include <stdint.h>

struct ParsedParams {
  char sRepository[31];     // position 1, up to 30 characters
  char sClass[31];          // position 2, up to 30 characters
  char sUserID[31];         // position 3, up to 30 characters
  char sPassword[31];       // position 4, up to 30 characters
  char sObjectName[247];    // position 5, up to 246 characters
  int32_t lStatusNo;        // position 6: the severity code
  char sStatus_Text[1000];  // position 7, optional, up to 999 characters
};

// Sets the switches, fills `params` and returns only for an accepted command
// line; otherwise ends the process through ShowUsage.
void ParseParams(int argc, char** argv, ParsedParams* params);

// Echoes the argument vector to the trace, the password masked.
void PrintArgs(int argc, char** argv);

void DisplayParsedParams(const char* sRepository, const char* sClass, const char* sUserID,
                         const char* sPassword, const char* sObjectName, int32_t lStatusNo,
                         const char* sStatus_Text);

// Prints the usage text and ends the process with exit code 1. `n` is the
// number of arguments after the program name.
[[noreturn]] void ShowUsage(int n);

#endif  // CALVORN2_PARAMS_H_
