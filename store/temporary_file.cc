/*
 * Makes an empty file in the repository directory and hands its path and open descriptor to the
 * caller.
 */
#include "temporary_file.h"

#include <stdlib.h>

#include <cerrno>

#include "admin_rules.h"
#include "errors.h"
#include "paths.h"
#include "trust.h"

namespace cawv {

int CreateTemporaryFile(std::string_view name, const std::string& home, std::string_view ending,
                        std::string* path) {
  *path = home + "/." + std::string(name) + std::string(ending) + ".tmp-XXXXXX";
  // mkstemp fills in the six X characters in place, so *path then holds the real name.
  int fd = mkstemp(path->data());
  if (fd < 0 && errno == EACCES) {
    throw RepositoryError(
        RepositoryMessage(name, "permission denied: " + DescribeFile(home, true)));
  }
  if (fd < 0) throw RepositoryError(SystemError("cannot create a file in", home, errno));
  return fd;
}

}  // namespace cawv
