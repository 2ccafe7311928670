/*
 * Holds the single definitions behind the extern declarations, with their starting values.
 */
#include "state.h"

int bDebug = 0;
int bLog = 0;
int32_t retries = 3;

TNGWV_HANDLE hRepository = 0;
TNGWV_HANDLE hCriteria = 0;
TNGWV_HANDLE hPropertyList = 0;
int32_t tngwv_rc = 0;
