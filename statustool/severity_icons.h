// The colour names that the success message shows for the severity codes.
#ifndef CALVORN2_SEVERITY_ICONS_H_
#define CALVORN2_SEVERITY_ICONS_H_

#include <stdint.h>

// The name for codes 0 to 6, and "Unknown" for any other code: the command
// line admits such codes and the repository stores them, but they have no
// colour of their own.
const char* SeverityIconName(int32_t severity_code);

#endif  // CALVORN2_SEVERITY_ICONS_H_
