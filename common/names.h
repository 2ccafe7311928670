// Names of repositories and the limits of names and texts, and where
// repositories are found: shared by the client library and the admin side.
#ifndef CAWV_COMMON_NAMES_H_
#define CAWV_COMMON_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cawv {

// Longest repository name, user ID, class name, object name and status text.
constexpr std::size_t kMaxRepositoryName = 30;
constexpr std::size_t kMaxUserId = 127;
constexpr std::size_t kMaxPassword = 127;
constexpr std::size_t kMaxClassName = 127;
constexpr std::size_t kMaxObjectName = 255;
constexpr std::size_t kMaxStatusText = 255;

// The repository directory: $CAWVAPI_HOME if set and not empty, else
// $XDG_DATA_HOME/cawvapi, else $HOME/.local/share/cawvapi.
std::string RepositoryHome();

// A name is 1 to kMaxRepositoryName (30) characters of A-Z a-z 0-9 _ - . and does not begin with
// "."; anything else could name a path outside the repository directory.
bool IsValidRepositoryName(std::string_view name);

// The file of a repository: <home>/<name>.db. Throws for an invalid name.
std::string RepositoryPath(std::string_view name);
// The file of the local repository `name` in the directory `home`, for a
// caller that has already checked the name and read the directory once.
std::string RepositoryPath(const std::string& home, std::string_view name);

// Throws RepositoryError unless `text` has `min` to `max` characters and no
// zero byte. Names and texts are stored as given, but a zero byte could
// never come back through the C operations, which take zero-terminated
// texts.
void CheckText(const char* what, std::string_view text, std::size_t min, std::size_t max);

// "\"text\"", as messages quote a name.
std::string Quoted(std::string_view text);

}  // namespace cawv

#endif  // CAWV_COMMON_NAMES_H_
