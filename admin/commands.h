// The commands of cawvadmin, each one call of the repository's AdminStore,
// whichever kind it is, and its report. Each command takes the options
// that every command shares and a struct of its own.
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
#include "object_format.h"
#include "output_style.h"
#include "password.h"

namespace cawv::admin {

// What every command takes.
struct CommonOptions {
  // The repository directory: --home, else RepositoryHome().
  std::string home;
  std::string repository;  // REPO; empty for `list`
  bool json = false;       // --json
  OutputStyle style;       // of standard output, for tables
};

// --ops and --memory-mib; what is given changes.
struct CostOptions {
  std::optional<unsigned long long> ops;
  std::optional<std::size_t> memory_mib;
  // `base` with what is given.
  PasswordCost Applied(PasswordCost base) const;
};

struct CreateOptions {
  CostOptions cost;
  std::string group;  // empty: private to this user
  // A server repository in the database this names.
  std::optional<std::string> server_conninfo;
  bool password_stdin = false;  // of --server: the server's password
  bool insecure_transport = false;
  bool adopt = false;
};

struct BackupOptions {
  std::string file;
};

struct SummaryOptions {
  std::optional<std::string> class_name;
};

// ChangeFilter's limit is 20 unless --limit is given.
struct ChangesOptions {
  ChangeFilter filter{std::nullopt, std::nullopt, 20, std::nullopt};
};

struct CostSetOptions {
  CostOptions cost;
};

// One of the two is given.
struct PruneOptions {
  std::optional<UtcInstant> before;
  std::optional<std::int64_t> keep;
};

struct UserOptions {
  std::string user_id;
  bool password_stdin = false;
};

struct ClassOptions {
  std::string class_name;
  bool force = false;  // of `class remove`
};

struct StatusTextOptions {
  std::string text;
  std::int32_t number = 0;  // of `status add`
  bool force = false;       // of `status remove`
};

// The object of `object show`, `object remove` and `object history`.
struct ObjectOptions {
  std::string class_name;
  std::string name;
};

struct ObjectAddOptions {
  ObjectOptions object;
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
};

// What is given changes.
struct ObjectSetOptions {
  ObjectOptions object;
  std::optional<std::int32_t> severity;
  std::optional<std::int32_t> status_no;
  std::optional<std::string> status_text;
};

struct ObjectListOptions {
  ObjectFilter filter;
};

struct ImportOptions {
  std::string file = "-";  // "-" is standard input
  ObjectFormat format = ObjectFormat::kCsv;
  bool create_classes = false;
};

struct ExportOptions {
  std::optional<std::string> class_name;
  ObjectFormat format = ObjectFormat::kCsv;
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
// `out` then, but for a listing that fails after it has begun to stream.

void CreateRepository(const CommonOptions& common, const CreateOptions& options, Console& console);
void ListRepositories(const CommonOptions& common, Console& console);
void ShowInfo(const CommonOptions& common, Console& console);
void BackUp(const CommonOptions& common, const BackupOptions& options, Console& console);
void CheckRepository(const CommonOptions& common, Console& console);
void ShowSummary(const CommonOptions& common, const SummaryOptions& options, Console& console);
void ShowChanges(const CommonOptions& common, const ChangesOptions& options, Console& console);
void SetCost(const CommonOptions& common, const CostSetOptions& options, Console& console);
void PruneHistory(const CommonOptions& common, const PruneOptions& options, Console& console);

void AddUser(const CommonOptions& common, const UserOptions& options, Console& console);
void ChangePassword(const CommonOptions& common, const UserOptions& options, Console& console);
void RemoveUser(const CommonOptions& common, const UserOptions& options, Console& console);
void ListUsers(const CommonOptions& common, Console& console);

void AddClass(const CommonOptions& common, const ClassOptions& options, Console& console);
void RemoveClass(const CommonOptions& common, const ClassOptions& options, Console& console);
void ListClasses(const CommonOptions& common, Console& console);

void AddStatusText(const CommonOptions& common, const StatusTextOptions& options, Console& console);
void RemoveStatusText(const CommonOptions& common, const StatusTextOptions& options,
                      Console& console);
void ListStatusTexts(const CommonOptions& common, Console& console);

void AddObject(const CommonOptions& common, const ObjectAddOptions& options, Console& console);
void SetObject(const CommonOptions& common, const ObjectSetOptions& options, Console& console);
void RemoveObject(const CommonOptions& common, const ObjectOptions& options, Console& console);
void ShowObject(const CommonOptions& common, const ObjectOptions& options, Console& console);
void ListObjects(const CommonOptions& common, const ObjectListOptions& options, Console& console);
void ShowHistory(const CommonOptions& common, const ObjectOptions& options, Console& console);
void ImportObjects(const CommonOptions& common, const ImportOptions& options, Console& console);
void ExportObjects(const CommonOptions& common, const ExportOptions& options, Console& console);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_COMMANDS_H_
