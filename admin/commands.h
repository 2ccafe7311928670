// The commands of cawvadmin, each one call of the repository's AdminStore,
// whichever kind it is, and its report.
#ifndef CAWV_ADMIN_COMMANDS_H_
#define CAWV_ADMIN_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "admin_store.h"
#include "admin_types.h"
#include "names.h"
#include "password.h"

namespace cawv::admin {

// What the command line asked for; each command reads the fields it needs.
struct Request {
  // The repository directory: --home, else RepositoryHome().
  std::string home;
  std::string repository;
  std::string user_id;
  std::string class_name;
  std::string object_name;
  std::string status_text;
  std::int32_t status_number = 0;  // of `status add`
  std::int32_t severity = 0;       // of `object add`
  std::int32_t status_no = 0;      // of `object add`
  // Of `object set`: what is given changes.
  std::optional<std::int32_t> new_severity;
  std::optional<std::int32_t> new_status_no;
  std::optional<std::string> new_status_text;
  std::optional<std::string> class_filter;
  ObjectFilter object_filter;              // of `object list`, but for the class
  ChangeFilter change_filter;              // of `changes`, but for the class
  std::optional<UtcInstant> prune_before;  // of `history prune`
  std::optional<std::int64_t> prune_keep;
  std::string backup_file;
  bool force = false;            // of the removals
  std::string input_file = "-";  // of `object import`; "-" is standard input
  std::string format = "csv";    // of `object import` and `object export`
  bool create_classes = false;   // of `object import`
  bool password_stdin = false;
  PasswordCost cost;
  // Of `cost set`: what is given changes.
  std::optional<unsigned long long> cost_ops;
  std::optional<std::size_t> cost_memory;
  std::string group;  // of `create`; empty: private to this user
  // Of `create`: a server repository in the database this names.
  std::optional<std::string> server_conninfo;
  bool insecure_transport = false;  // of `create --server`
  bool adopt = false;               // of `create --server`
  bool json = false;
};

// Where a command reads and writes: warnings go to `err`.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Set by a command that wrote its whole report but found the answer
  // "no" (check: not sound): the tool then exits 1 with no message of its own.
  bool failed = false;
};

// Failures are thrown as RepositoryError or AdminError; nothing is written to
// `out` then.
using Command = void (*)(const Request& request, Console& console);

void CreateRepository(const Request& request, Console& console);
void AddUser(const Request& request, Console& console);
void ChangePassword(const Request& request, Console& console);
void RemoveUser(const Request& request, Console& console);
void ListUsers(const Request& request, Console& console);
void AddClass(const Request& request, Console& console);
void ListClasses(const Request& request, Console& console);
void AddStatusText(const Request& request, Console& console);
void ListStatusTexts(const Request& request, Console& console);
void AddObject(const Request& request, Console& console);
void ShowObject(const Request& request, Console& console);
void ListObjects(const Request& request, Console& console);
void ShowHistory(const Request& request, Console& console);
void ImportObjects(const Request& request, Console& console);
void ExportObjects(const Request& request, Console& console);
void RemoveObject(const Request& request, Console& console);
void SetObject(const Request& request, Console& console);
void RemoveClass(const Request& request, Console& console);
void RemoveStatusText(const Request& request, Console& console);
void ShowChanges(const Request& request, Console& console);
void ShowSummary(const Request& request, Console& console);
void ShowInfo(const Request& request, Console& console);
void ListRepositories(const Request& request, Console& console);
void BackUp(const Request& request, Console& console);
void PruneHistory(const Request& request, Console& console);
void SetCost(const Request& request, Console& console);
void CheckRepository(const Request& request, Console& console);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_COMMANDS_H_
