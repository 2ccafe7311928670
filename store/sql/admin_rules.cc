/*
 * Builds the texts of the admin side's refusals and checks the values that callers hand in. The
 * text functions only return strings, so the caller chooses which exception carries them; the
 * check functions throw by themselves. Names and status texts go through Quoted before they enter
 * a message, so that they look the same in all of them. The checks look at the value alone and
 * never at a store, so they can run before a transaction is opened.
 */
#include "admin_rules.h"

#include "errors.h"
#include "names.h"

namespace cawv {
namespace {

// Only a count of exactly 1 takes the singular: 0 gives "0 objects" and 1 gives "1 object".
std::string Objects(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " object" : " objects");
}

}  // namespace

std::string RepositoryMessage(std::string_view name, std::string_view what) {
  return "repository " + Quoted(name) + ": " + std::string(what);
}

std::string RepositoryExists(std::string_view name) {
  return "repository " + Quoted(name) + " exists";
}
std::string OpenedForReading(std::string_view name) {
  return RepositoryMessage(name, "opened for reading only; nothing may be changed");
}

std::string NoRepository(std::string_view name) { return "no repository named " + Quoted(name); }
std::string UserExists(std::string_view user_id) { return "user " + Quoted(user_id) + " exists"; }
std::string NoUser(std::string_view user_id) { return "no user " + Quoted(user_id); }
std::string ClassExists(std::string_view class_name) {
  return "class " + Quoted(class_name) + " exists";
}
std::string NoClass(std::string_view class_name) { return "no class " + Quoted(class_name); }
std::string ObjectExists(std::string_view class_name, std::string_view object_name) {
  return "object " + Quoted(object_name) + " of class " + Quoted(class_name) + " exists";
}
std::string NoObject(std::string_view class_name, std::string_view object_name) {
  return "no object " + Quoted(object_name) + " of class " + Quoted(class_name);
}
std::string StatusTextExists(std::string_view text) {
  return "status text " + Quoted(text) + " exists";
}
std::string NoStatusText(std::string_view text) { return "no status text " + Quoted(text); }

std::string ClassInUse(std::string_view class_name, std::int64_t objects) {
  return "class " + Quoted(class_name) + " has " + Objects(objects);
}
// Gives the number as well as the text, because objects hold the number: the text Down with number
// 2 and 5 objects ends in "= 2 is held by 5 objects".
std::string StatusTextInUse(std::string_view text, std::int64_t number, std::int64_t objects) {
  return "status text " + Quoted(text) + " = " + std::to_string(number) + " is held by " +
         Objects(objects);
}

void CheckUserId(std::string_view user_id) { CheckText("a user ID", user_id, 1, kMaxUserId); }
void CheckPassword(std::string_view password) {
  CheckText("a password", password, 1, kMaxPassword);
}
void CheckClassName(std::string_view class_name) {
  CheckText("a class name", class_name, 1, kMaxClassName);
}
void CheckObjectName(std::string_view object_name) {
  CheckText("an object name", object_name, 1, kMaxObjectName);
}
void CheckStatusText(std::string_view text) { CheckText("a status text", text, 1, kMaxStatusText); }
// The flags say whether the caller gave a value, not what it is, so a severity of 0 still counts
// as a change.
void CheckSomethingToChange(bool severity, bool status_no) {
  if (!severity && !status_no) throw RepositoryError("nothing to change");
}
// Zero passes and means that no row is kept.
void CheckRowsToKeep(std::int64_t keep) {
  if (keep < 0) throw RepositoryError("the number of rows to keep must not be negative");
}

std::string OutsideLimits(std::string_view what) {
  return std::string(what) + ": outside the limits of its kind";
}

}  // namespace cawv
