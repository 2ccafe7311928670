// The rules of the admin side that hold for every kind of store, and the
// words of their refusals, in one place.
#ifndef CAWV_STORE_SQL_ADMIN_RULES_H_
#define CAWV_STORE_SQL_ADMIN_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace cawv {

// "repository NAME: WHAT", as every failure of one repository begins.
std::string RepositoryMessage(std::string_view name, std::string_view what);

// The texts of what exists already and what does not exist.
std::string RepositoryExists(std::string_view name);
std::string NoRepository(std::string_view name);
// The refusal of every change of a repository opened for reading only.
std::string OpenedForReading(std::string_view name);
std::string UserExists(std::string_view user_id);
std::string NoUser(std::string_view user_id);
std::string ClassExists(std::string_view class_name);
std::string NoClass(std::string_view class_name);
std::string ObjectExists(std::string_view class_name, std::string_view object_name);
std::string NoObject(std::string_view class_name, std::string_view object_name);
std::string StatusTextExists(std::string_view text);
std::string NoStatusText(std::string_view text);

// The refusals of a removal while something uses what would go
// (InUseError).
std::string ClassInUse(std::string_view class_name, std::int64_t objects);
std::string StatusTextInUse(std::string_view text, std::int64_t number, std::int64_t objects);

// Throw RepositoryError unless the value is one the store takes.
void CheckUserId(std::string_view user_id);
void CheckPassword(std::string_view password);
void CheckClassName(std::string_view class_name);
void CheckObjectName(std::string_view object_name);
void CheckStatusText(std::string_view text);
void CheckSomethingToChange(bool severity, bool status_no);
void CheckRowsToKeep(std::int64_t keep);

// A finding of a repository check: a stored name outside its limits.
std::string OutsideLimits(std::string_view what);

}  // namespace cawv

#endif  // CAWV_STORE_SQL_ADMIN_RULES_H_
