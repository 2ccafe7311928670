// Selecting the object by class and name and writing its new state.
#ifndef CALVORN2_UPDATE_H_
#define CALVORN2_UPDATE_H_

#include <stdint.h>

// Narrows the criteria to the object name, allocates the property list and
// updates the object; clears the criteria again. Returns 0 or 2.
int32_t SelectOurObject(const char* pszClass, const char* pszStr, int32_t SeverityCode,
                        char* pszStatus_text);

// Fills the property list, updates (retrying while the repository is busy)
// and leaves a newly allocated list behind. Returns 0 or 2. A status text of
// more than 255 characters is cut in place to 254.
int32_t UpdateStatus(const char* pszClass, int32_t SeverityCode, char* pszStatus_Text);

#endif  // CALVORN2_UPDATE_H_
