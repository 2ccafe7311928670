// How a local repository writes a point in time: text in UTC,
// "YYYY-MM-DDTHH:MM:SSZ". Being of one width with the fields largest first,
// two such texts compare as the instants they stand for, so the time
// filters bind an instant in this form and compare it with the stored one.
#ifndef CAWV_STORE_LOCAL_REPOSITORY_TIME_H_
#define CAWV_STORE_LOCAL_REPOSITORY_TIME_H_

#include <string>

#include "admin_types.h"

namespace cawv {

// Always four digits of year: years 0 to 9999, as the command line takes.
std::string RepositoryTimeText(UtcInstant when);

// The clock's time of the call, to the second.
UtcInstant UtcNow();

}  // namespace cawv

#endif  // CAWV_STORE_LOCAL_REPOSITORY_TIME_H_
