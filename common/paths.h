// Where repositories live on disk. The declarations callers use are in
// names.h; these are the file-system steps behind them.
#ifndef CAWV_COMMON_PATHS_H_
#define CAWV_COMMON_PATHS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace cawv {

// Room for one entry of the account database (getpwuid_r) and of the group
// database (getgrgid_r, getgrnam_r), whose entries list every member.
constexpr std::size_t kAccountEntryBufferSize = 16384;
constexpr std::size_t kGroupEntryBufferSize = 65536;

// Throws RepositoryError, stating the rule, when `name` is not a valid
// repository name.
void CheckRepositoryName(std::string_view name);

// Creates `dir` and any missing parent with `mode` (0700 unless told),
// whatever the umask; directories that already exist are left as they are.
// Throws RepositoryError.
void MakeDirectories(const std::string& dir, mode_t mode = 0700);

// "WHAT PATH: the system's reason for `error`".
std::string SystemError(const std::string& what, const std::string& path, int error);

// Moves `from` to `to` unless something is there already, also on file
// systems that know no RENAME_NOREPLACE (link() never replaces either).
// Returns 0, or the errno of the failure: EEXIST when `to` was taken.
int MoveIntoPlace(const std::string& from, const std::string& to);

// Whether a file or anything else, a dangling link too, exists at `path`.
bool PathExists(const std::string& path);

}  // namespace cawv

#endif  // CAWV_COMMON_PATHS_H_
