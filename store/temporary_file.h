// A repository's file built in full under a name no repository can have
// (names never begin with "."), in the repository directory, before it is
// moved into place (MoveIntoPlace): a create killed on the way leaves a
// file nobody opens and that blocks no later create.
#ifndef CAWV_STORE_TEMPORARY_FILE_H_
#define CAWV_STORE_TEMPORARY_FILE_H_

#include <string>
#include <string_view>

namespace cawv {

// Creates "<home>/.<name><ending>.tmp-XXXXXX" (mkstemp) for repository
// `name`, stores its path in *path and returns its descriptor; throws
// RepositoryError, saying why, when it cannot.
int CreateTemporaryFile(std::string_view name, const std::string& home, std::string_view ending,
                        std::string* path);

}  // namespace cawv

#endif  // CAWV_STORE_TEMPORARY_FILE_H_
