// What Calvorn2 and Wrenfold can take: a value beyond it could be stored,
// but the object could then never be updated, or the user never checked.
#ifndef CAWV_ADMIN_TOOL_LIMITS_H_
#define CAWV_ADMIN_TOOL_LIMITS_H_

#include <cstddef>
#include <ostream>
#include <string_view>

#include "cawvapi_limits.h"

namespace cawv::admin {

// The smaller of the two tools' limits of each value (api/cawvapi_limits.h).
constexpr std::size_t kToolMaxClassName = kCalvorn2MaxClass;
constexpr std::size_t kToolMaxUserId = kCalvorn2MaxUserId;
constexpr std::size_t kToolMaxObjectName = kCalvorn2MaxObjectName;
constexpr std::size_t kToolMaxRepositoryName = kWrenfoldMaxRepository;
constexpr std::size_t kToolMaxPassword = kCalvorn2MaxPassword;
static_assert(kCalvorn2MaxUserId <= kWrenfoldMaxUserId, "the user ID limit is Calvorn2's");
static_assert(kWrenfoldMaxRepository <= kCalvorn2MaxRepository, "the name limit is Wrenfold's");
static_assert(kCalvorn2MaxPassword <= kWrenfoldMaxPassword, "the password limit is Calvorn2's");

// Throw AdminError, naming the limit and the tool, for a value over it.
void CheckClassNameForTools(std::string_view class_name);
void CheckUserIdForTools(std::string_view user_id);
void CheckObjectNameForTools(std::string_view object_name);

// Write "cawvadmin: warning: ..." lines to `err` for what one of the tools
// cannot use; the value is stored all the same.
void WarnRepositoryNameForTools(std::string_view name, std::ostream& err);
void WarnPasswordForTools(std::string_view user_id, std::string_view password, std::ostream& err);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_TOOL_LIMITS_H_
