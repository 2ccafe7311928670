// The commands of cawvadmin, each one call of the local repository and its
// report.
#ifndef CAWV_ADMIN_COMMANDS_H_
#define CAWV_ADMIN_COMMANDS_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "local_repository.h"

namespace cawv::admin {

// What the command line asked for; each command reads the fields it needs.
struct Request {
  std::string repository;
  std::string user_id;
  std::string class_name;
  std::string object_name;
  std::string status_text;
  std::int32_t status_number = 0;  // of `status add`
  std::int32_t severity = 0;       // of `object add`
  std::int32_t status_no = 0;      // of `object add`
  std::optional<std::string> class_filter;
  std::string input_file = "-";  // of `object import`; "-" is standard input
  std::string format = "csv";    // of `object import` and `object export`
  bool create_classes = false;   // of `object import`
  bool password_stdin = false;
  PasswordCost cost;
  std::string group;  // of `create`; empty: private to this user
  bool json = false;
};

// Failures are thrown as RepositoryError or AdminError; nothing is written to
// `out` then.
using Command = void (*)(const Request& request, std::istream& in, std::ostream& out);

void CreateRepository(const Request& request, std::istream& in, std::ostream& out);
void AddUser(const Request& request, std::istream& in, std::ostream& out);
void ChangePassword(const Request& request, std::istream& in, std::ostream& out);
void RemoveUser(const Request& request, std::istream& in, std::ostream& out);
void ListUsers(const Request& request, std::istream& in, std::ostream& out);
void AddClass(const Request& request, std::istream& in, std::ostream& out);
void ListClasses(const Request& request, std::istream& in, std::ostream& out);
void AddStatusText(const Request& request, std::istream& in, std::ostream& out);
void ListStatusTexts(const Request& request, std::istream& in, std::ostream& out);
void AddObject(const Request& request, std::istream& in, std::ostream& out);
void ShowObject(const Request& request, std::istream& in, std::ostream& out);
void ListObjects(const Request& request, std::istream& in, std::ostream& out);
void ShowHistory(const Request& request, std::istream& in, std::ostream& out);
void ImportObjects(const Request& request, std::istream& in, std::ostream& out);
void ExportObjects(const Request& request, std::istream& in, std::ostream& out);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_COMMANDS_H_
