// What Calvorn2 and Wrenfold can take: a value beyond it could be stored,
// but the object could then never be updated, or the user never checked.
#ifndef CAWV_ADMIN_TOOL_LIMITS_H_
#define CAWV_ADMIN_TOOL_LIMITS_H_

#include <cstddef>
#include <ostream>
#include <string_view>

namespace cawv::admin {

constexpr std::size_t kToolMaxClassName = 30;       // Calvorn2
constexpr std::size_t kToolMaxUserId = 30;          // Calvorn2 (Wrenfold takes 127)
constexpr std::size_t kToolMaxObjectName = 246;     // Calvorn2
constexpr std::size_t kToolMaxRepositoryName = 29;  // Wrenfold (Calvorn2 takes 30)
constexpr std::size_t kToolMaxPassword = 30;        // Calvorn2 (Wrenfold takes 127)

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
