// Where repositories live on disk. The declarations callers use are in
// local_repository.h; these are the file-system steps behind them.
#ifndef CAWV_REPOSITORY_PATHS_H_
#define CAWV_REPOSITORY_PATHS_H_

#include <string>
#include <string_view>

namespace cawv {

// Throws RepositoryError, stating the rule, when `name` is not a valid
// repository name.
void CheckRepositoryName(std::string_view name);

// Creates `dir` and any missing parent with mode 0700, whatever the umask;
// directories that already exist are left as they are. Throws RepositoryError.
void MakeDirectories(const std::string& dir);

// Creates a new empty file with mode 0600, whatever the umask. Returns false
// when something of that name exists; throws RepositoryError on other errors.
bool CreateNewFile(const std::string& path);

// Whether a file or anything else exists at `path`.
bool PathExists(const std::string& path);

}  // namespace cawv

#endif  // CAWV_REPOSITORY_PATHS_H_
