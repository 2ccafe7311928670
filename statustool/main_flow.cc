#include "main_flow.h"

#include <stdint.h>
#include <string.h>

#include "cawvapi.h"
#include "cawvapi_invoke.h"
#include "exit_status.h"
#include "fixed_text.h"
#include "params.h"
#include "platform.h"
#include "state.h"
#include "trace.h"
#include "update.h"

namespace {

const uint32_t kKernelRetryPauseMs = 500;

// Tries retries + 1 context names, "Calvorn0" upwards, pausing after every
// failure (the last one too). Returns the result of the last attempt; the
// caller judges the start by the handle, which a failed start may still
// have filled.
int32_t StartKernel(TNGWV_HANDLE* hKernel) {
  char sContextName[16];  // "Calvorn" and the attempt number; "Calvorn10" at most
  int32_t rc = 0;

  for (int32_t n = 0; n <= retries; ++n) {
    // The attempt number never has more than two digits, so this cannot cut.
    (void)BoundedFormat(sContextName, sizeof sContextName, "Calvorn%d", static_cast<int>(n));
    rc = CAWVAPI_INVOKE(TNGWV_Kernel_Start, sContextName, hKernel, 0);
    if (rc == 0) break;
    if (n == 0) {
      TracePrintf(sTraceBuf, "Trying - TNGWV_Kernel_Start Fails! context name = %s rc = %d\n",
                  sContextName, static_cast<int>(rc));
    } else {
      TracePrintf(sTraceBuf, "Retrying - TNGWV_Kernel_Start Fails! context name = %s rc = %d\n",
                  sContextName, static_cast<int>(rc));
    }
    PlatformSleep(kKernelRetryPauseMs);
  }
  return rc;
}

// Connects, allocates the criteria set and updates the object. Returns the
// exit code; whatever handles it obtained stay for the teardown.
int ConnectAndUpdate(TNGWV_HANDLE hKernel, ParsedParams* params) {
  int32_t rc = CAWVAPI_INVOKE(TNGWV_Repository_ConnectAndSignOn, hKernel, params->sRepository,
                              &hRepository, params->sUserID, params->sPassword);
  if (rc != 0) {
    TracePrintf(sTraceBuf, "TNGWV_Repository_ConnectAndSignOn Fails! rc = %d\n",
                static_cast<int>(rc));
    return kExitSignOnFailed;
  }
  TracePrintf(sTraceBuf, "TNGWV_Repository_ConnectAndSignOn worked! rc = %d\n",
              static_cast<int>(rc));

  tngwv_rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Allocate, &hCriteria, 1);
  if (tngwv_rc != 0) {
    TracePrintf(sTraceBuf, "SS1 TNGWV_ObjectCriteria_Allocate fails! rc = %d\n",
                static_cast<int>(tngwv_rc));
    return kExitNoCriteria;
  }

  TracePrintf(sTraceBuf,
              "calling function SelectOurObject sClass=%s sObjectName=%s SeverityCode=%ld\n",
              params->sClass, params->sObjectName, static_cast<long>(params->lStatusNo));
  return SelectOurObject(params->sClass, params->sObjectName, params->lStatusNo,
                         params->sStatus_Text) == 0
             ? kExitUpdated
             : kExitNotUpdated;
}

// Releases, in reverse order of acquisition, whatever the run obtained,
// wherever it stopped. The results are only shown: the outcome of the run
// is decided by then.
void ReleaseHandles(TNGWV_HANDLE* hKernel) {
  int32_t rc;

  if (hPropertyList != 0) {
    rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Free, &hPropertyList);
    TracePrintf(sTraceBuf, "SS30 TNGWV_ObjectPropertyList_Free tngwv_rc = %d\n",
                static_cast<int>(rc));
  }
  if (hCriteria != 0) {
    rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Free, &hCriteria);
    TracePrintf(sTraceBuf, "SS31 TNGWV_ObjectCriteria_Free tngwv_rc = %d\n", static_cast<int>(rc));
  }
  if (hRepository != 0) {
    rc = CAWVAPI_INVOKE(TNGWV_Repository_Disconnect, &hRepository);
    TracePrintf(sTraceBuf, "SS32 TNGWV_Repository_Disconnect tngwv_rc = %d\n",
                static_cast<int>(rc));
  }
  if (*hKernel != 0) {
    rc = CAWVAPI_INVOKE(TNGWV_Kernel_Stop, hKernel);
    TracePrintf(sTraceBuf, "SS33 TNGWV_Kernel_Stop tngwv_rc = %d\n", static_cast<int>(rc));
  }
}

}  // namespace

int RunStatusTool(int argc, char** argv) {
  ParsedParams params;
  TNGWV_HANDLE hKernel = 0;
  int result;

  memset(&params, 0, sizeof params);
  hRepository = 0;
  hCriteria = 0;
  hPropertyList = 0;

  if (!ParseParams(argc, argv, &params)) return kExitUsage;
  DisplayParsedParams(params.sRepository, params.sClass, params.sUserID, params.sPassword,
                      params.sObjectName, params.lStatusNo, params.sStatus_Text);

  int32_t rc = StartKernel(&hKernel);
  // A start may report success and still leave no context behind, so the
  // handle decides, not the result.
  if (hKernel == 0) {
    TracePrintf(sTraceBuf, "TNGWV_Kernel_Start Fails! rc = %d\n", static_cast<int>(rc));
    result = kExitNotUpdated;
  } else {
    result = ConnectAndUpdate(hKernel, &params);
  }

  ReleaseHandles(&hKernel);
  CloseTraceLog();
  return result;
}
