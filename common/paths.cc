/*
 * Finds where a repository's file lies and does the file-system work around it. RepositoryHome
 * takes the first non-empty of three environment variables, and RepositoryPath adds the checked
 * name and ".db" to it. MakeDirectories and MoveIntoPlace allow for other processes working on the
 * same paths at the same time. Most failures become a RepositoryError, but MoveIntoPlace returns
 * an errno for its caller to judge.
 */
#include "paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "names.h"

namespace cawv {
namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

std::string RepositoryHome() {
  // Read at each call: the tests and the admin tool may change it at run time.
  std::string home = FromEnvironment("CAWVAPI_HOME");
  if (!home.empty()) return home;
  std::string data = FromEnvironment("XDG_DATA_HOME");
  if (!data.empty()) return data + "/cawvapi";
  std::string user_home = FromEnvironment("HOME");
  if (!user_home.empty()) return user_home + "/.local/share/cawvapi";
  throw RepositoryError("cannot tell the repository directory: set CAWVAPI_HOME or HOME");
}

bool IsValidRepositoryName(std::string_view name) {
  // With '/' outside the allowed characters and a leading '.' refused, a name is always one path
  // component: neither ".." nor "a/b" can lead out of the home directory.
  if (name.empty() || name.size() > kMaxRepositoryName || name.front() == '.') return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

void CheckRepositoryName(std::string_view name) {
  if (!IsValidRepositoryName(name)) {
    throw RepositoryError("invalid repository name \"" + std::string(name) + "\": use 1 to " +
                          std::to_string(kMaxRepositoryName) +
                          " characters of A-Z a-z 0-9 _ - . not beginning with .");
  }
}

std::string RepositoryPath(std::string_view name) {
  CheckRepositoryName(name);
  return RepositoryPath(RepositoryHome(), name);
}

// Only joins, without a check: "/srv" and "main" give "/srv/main.db". The name must already have
// passed CheckRepositoryName.
std::string RepositoryPath(const std::string& home, std::string_view name) {
  return home + "/" + std::string(name) + ".db";
}

void MakeDirectories(const std::string& dir, mode_t mode) {
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) throw RepositoryError(dir + " exists and is not a directory");
    return;
  }
  std::size_t slash = dir.find_last_of('/');
  // Parents come first. For "/a/b/c" where only "/a" exists, the recursion stops at "/a", then
  // "/a/b" and "/a/b/c" are made in turn. The slash > 0 test ends it below the root.
  if (slash != std::string::npos && slash > 0) MakeDirectories(dir.substr(0, slash), mode);
  if (mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return;  // another process was quicker
    throw RepositoryError(SystemError("cannot create the directory", dir, errno));
  }
  // mkdir honours the umask, which may take away the owner's own bits.
  if (chmod(dir.c_str(), mode) != 0) {
    throw RepositoryError(SystemError("cannot set the mode of", dir, errno));
  }
}

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Both bounds are inclusive and count bytes.
void CheckText(const char* what, std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) {
    throw RepositoryError(std::string(what) + " must have " + std::to_string(min) + " to " +
                          std::to_string(max) + " characters");
  }
  if (text.find('\0') != std::string_view::npos) {
    throw RepositoryError(std::string(what) + " must not contain a zero byte");
  }
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

int MoveIntoPlace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  // These two mean that the file system or the kernel lacks the flag. Any other error, EEXIST
  // among them, is the final answer.
  if (error != EINVAL && error != ENOSYS) return error;
  // Linking before unlinking keeps the file reachable under at least one name throughout; for a
  // moment it has both.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace cawv
