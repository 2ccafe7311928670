// A failure of the admin tool itself, as opposed to one of the repository.
#ifndef CAWV_ADMIN_ADMIN_ERROR_H_
#define CAWV_ADMIN_ADMIN_ERROR_H_

#include <stdexcept>

namespace cawv::admin {

// Its message is shown to the user as it stands.
class AdminError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_ADMIN_ERROR_H_
