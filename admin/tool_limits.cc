/*
 * Holds values against the length limits of the tools. The Check functions share CheckLength and
 * throw, while the Warn functions only write to `err` and return. Lengths are size(), that is
 * bytes, and a value exactly at its limit passes.
 */
#include "tool_limits.h"

#include <algorithm>
#include <string>

#include "admin_error.h"
#include "output.h"

namespace cawv::admin {
namespace {

// `what` opens the message and `tool` names whose limit it is: 12 bytes against a maximum of 10
// read "... has 12 characters; ... takes at most 10".
void CheckLength(const char* what, std::string_view text, std::size_t max, const char* tool) {
  if (text.size() <= max) return;
  throw AdminError(std::string(what) + " has " + std::to_string(text.size()) + " characters; " +
                   tool + " takes at most " + std::to_string(max));
}

}  // namespace

void CheckClassNameForTools(std::string_view class_name) {
  CheckLength("the class name", class_name, kToolMaxClassName, "Calvorn2");
}

void CheckUserIdForTools(std::string_view user_id) {
  CheckLength("the user ID", user_id, kToolMaxUserId, "Calvorn2");
}

void CheckObjectNameForTools(std::string_view object_name) {
  CheckLength("the object name", object_name, kToolMaxObjectName, "Calvorn2");
}

void WarnRepositoryNameForTools(std::string_view name, std::ostream& err) {
  if (name.size() <= kToolMaxRepositoryName) return;
  err << "cawvadmin: warning: the repository name has " << name.size()
      << " characters; Wrenfold takes at most " << kToolMaxRepositoryName
      << ", so it cannot check sign-ons to it\n";
}

// The two tests are independent, so one password can draw both warnings. Only its length is
// written, never the password itself, and the user ID is escaped first.
void WarnPasswordForTools(std::string_view user_id, std::string_view password, std::ostream& err) {
  std::string user = TerminalText(user_id);
  if (password.size() > kToolMaxPassword) {
    err << "cawvadmin: warning: the password has " << password.size()
        << " characters; Calvorn2 takes at most " << kToolMaxPassword
        << ", so it cannot sign on as " << user << '\n';
  }
  // Compares with A to Z directly, so the result does not depend on the locale; capitals outside
  // ASCII draw no warning.
  if (std::any_of(password.begin(), password.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    err << "cawvadmin: warning: the password has capital letters; Wrenfold sends passwords in"
           " lower case, so it can never check the sign-on of "
        << user << '\n';
  }
}

}  // namespace cawv::admin
