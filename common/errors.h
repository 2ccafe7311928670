// The failures that the admin side of every store reports.
#ifndef CAWV_COMMON_ERRORS_H_
#define CAWV_COMMON_ERRORS_H_

#include <stdexcept>

namespace cawv {

// Every failure of the admin side of a store: a message fit to show a user
// as it stands.
class RepositoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A removal refused because something still uses what would go; the
// message says what and how much, and `force` would remove it anyway.
class InUseError : public RepositoryError {
 public:
  using RepositoryError::RepositoryError;
};

}  // namespace cawv

#endif  // CAWV_COMMON_ERRORS_H_
