// Module-wide state of one Calvorn2 run: the switches set while the command
// line is parsed, and the repository handles that the main flow and the
// object update share.
#ifndef CALVORN2_STATE_H_
#define CALVORN2_STATE_H_

#include <stdint.h>

#include "cawvapi.h"

extern int bDebug;       // "/debug" seen: trace to standard output (0 or 1)
extern int bLog;         // "/log" seen: trace to the log file (0 or 1)
extern int32_t retries;  // further kernel start attempts, 0 to 10 (default 3)

extern TNGWV_HANDLE hRepository;    // connection, filled by the main flow
extern TNGWV_HANDLE hCriteria;      // criteria set, filled by the main flow
extern TNGWV_HANDLE hPropertyList;  // property list, (re)allocated by the update
extern int32_t tngwv_rc;            // result of the last repository call

#endif  // CALVORN2_STATE_H_
