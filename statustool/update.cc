#include "update.h"

#include <string.h>

#include "cawvapi.h"
#include "cawvapi_invoke.h"
#include "cawvapi_limits.h"
#include "platform.h"
#include "severity_icons.h"
#include "state.h"
#include "trace.h"

namespace {

const char kNameCriterion[] = "name";
const char kSeverityProperty[] = "severity";
const char kStatusNoProperty[] = "status_no";
const uint32_t kBusyPauseMs = 5000;
const int32_t kIntValue = TNGWV_VALUE_INT32;
const int32_t kIntSize = 4;

}  // namespace

int32_t SelectOurObject(const char* pszClass, const char* pszStr, int32_t SeverityCode,
                        char* pszStatus_text) {
  int32_t count = pszStatus_text[0] != '\0' ? 2 : 1;
  // "%ld" wants a long, wider than 32 bits on 64-bit POSIX systems.
  TracePrintf(sTraceBuf,
              "function SelectOurObject pszClass=%s pszStr=%s SeverityCode=%ld "
              "pszStatus_text=%s\n",
              pszClass, pszStr, static_cast<long>(SeverityCode), pszStatus_text);

  tngwv_rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Add, hCriteria, kNameCriterion, TNGWV_VALUE_TEXT,
                            static_cast<int32_t>(strlen(pszStr) + 1), pszStr, 0, 1);
  if (tngwv_rc != 0) {
    TracePrintf(sTraceBuf, "SS2 TNGWV_ObjectCriteria_Add failed! rc = %d\n", tngwv_rc);
    return 2;
  }
  TracePrintf(sTraceBuf, "SS2 TNGWV_ObjectCriteria_Add worked! rc = %d\n", tngwv_rc);

  tngwv_rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Allocate, &hPropertyList, count);
  if (tngwv_rc != 0) {
    TracePrintf(sTraceBuf, "SS3 TNGWV_ObjectPropertyList_Allocate failed rc = %d\n", tngwv_rc);
    return 2;
  }

  int32_t rc = UpdateStatus(pszClass, SeverityCode, pszStatus_text);

  // Cleared whatever the update did, so the criteria set is empty again.
  tngwv_rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Clear, hCriteria);
  if (tngwv_rc != 0) {
    TracePrintf(sTraceBuf, "SS11 TNGWV_ObjectCriteria_Clear failed rc = %d\n", tngwv_rc);
    return 2;
  }
  TracePrintf(sTraceBuf, "SS11 TNGWV_ObjectCriteria_Clear worked rc = %d\n", tngwv_rc);
  return rc;
}

int32_t UpdateStatus(const char* pszClass, int32_t SeverityCode, char* pszStatus_Text) {
  int32_t lUpdateCount = 0;
  TracePrintf(sTraceBuf, "SS3 TNGWV_ObjectPropertyList_Allocate worked! rc = %d\n", tngwv_rc);

  // Code 1 means "leave the colour as it is": no severity goes to the list.
  int32_t rc1 = 0;
  int32_t lSeverity = SeverityCode;
  if (SeverityCode != 1) {
    rc1 = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Add, hPropertyList, kSeverityProperty, kIntValue,
                         kIntSize, &lSeverity, 0);
    if (rc1 != 0)
      TracePrintf(sTraceBuf, "SS60 TNGWV_ObjectPropertyList_Add  Fails! rc = %d\n", rc1);
  }

  // A failed severity add still lets the status number be looked up and
  // added, so that the SS4 line reports both.
  int32_t rc2 = 0;
  int32_t lStatusNumber = 0;
  if (pszStatus_Text[0] == '\0') {
    TracePrintf(sTraceBuf, "function UpdateStatus pszStatus_Text is NULL\n");
  } else {
    TracePrintf(sTraceBuf, "function UpdateStatus pszStatus_Text is not NULL\n");
    if (strlen(pszStatus_Text) > kCalvorn2StatusTextSent)
      pszStatus_Text[kCalvorn2StatusTextCut] = '\0';
    int32_t rc = CAWVAPI_INVOKE(TNGWV_StatusText_GetStatusNumber, hRepository, pszStatus_Text,
                                &lStatusNumber, 1);
    if (rc != 0) {
      TracePrintf(sTraceBuf, "SS61 TNGWV_StatusText_GetStatusNumber Fails! rc = %d\n", rc);
      return 2;
    }
    TracePrintf(sTraceBuf, "Status text '%s' has status number %ld\n", pszStatus_Text,
                static_cast<long>(lStatusNumber));
    rc2 = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Add, hPropertyList, kStatusNoProperty, kIntValue,
                         kIntSize, &lStatusNumber, 0);
    if (rc2 != 0) TracePrintf(sTraceBuf, "SS62 TNGWV_ObjectPropertyList_Add Fails! rc = %d\n", rc2);
  }

  if (rc1 != 0 || rc2 != 0) {
    TracePrintf(sTraceBuf, "SS4 TNGWV_ObjectPropertyList_Add failed! rc1 = %d rc2 = %d\n", rc1,
                rc2);
    return 2;
  }
  TracePrintf(sTraceBuf, "SS4 TNGWV_ObjectPropertyList_Add worked! rc1 = %d  rc2 = %d\n", rc1, rc2);

  // 29 means another writer holds the repository: wait and try again, for
  // as long as it takes. The count is not reset between attempts.
  for (;;) {
    int32_t rc = CAWVAPI_INVOKE(TNGWV_Object_Update, hRepository, pszClass, hCriteria,
                                hPropertyList, &lUpdateCount);
    if (rc == 0) break;
    TracePrintf(sTraceBuf, "SS5 TNGWV_Object_Update failed! rc1 = %d\n", rc);
    if (rc != CAWV_BUSY) {
      TracePrintf(sTraceBuf, "SS6 Error, object update failed rc1 = %d\n", rc);
      return 2;
    }
    char sNativeError[256] = "";  // the store's message: up to 255 characters
    int32_t lNativeError = 0;
    CAWVAPI_INVOKE(TNGWV_Repository_GetNativeError, hRepository, sNativeError, sizeof sNativeError,
                   &lNativeError);
    // The query's result is not looked at; its text must end all the same.
    sNativeError[sizeof sNativeError - 1] = '\0';
    TracePrintf(sTraceBuf, "SS6 Native error, update object {%d : %s}\n", lNativeError,
                sNativeError);
    PlatformSleep(kBusyPauseMs);
  }
  TracePrintf(sTraceBuf, "SS5 TNGWV_Object_Update worked! rc = %d\n", 0);
  TracePrintf(sTraceBuf, "\nClass %s (StatusCode=%ld Icon=%s) updated successfully.\n\n", pszClass,
              static_cast<long>(SeverityCode), SeverityIconName(SeverityCode));

  // The filled list is replaced by an empty one for the teardown to free;
  // the free's result changes nothing.
  CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Free, &hPropertyList);
  int32_t rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Allocate, &hPropertyList, lUpdateCount);
  if (rc != 0) {
    TracePrintf(sTraceBuf, "SS10 TNGWV_ObjectPropertyList_Allocate failed! rc = %d\n", rc);
    return 2;
  }
  TracePrintf(sTraceBuf, "SS10 TNGWV_ObjectPropertyList_Allocate worked! rc = %d\n", rc);
  return 0;
}
