// OpenStore where repositories are local SQLite files (local_repository.h).
#include "cawvapi_codes.h"
#include "local_repository.h"
#include "sqlite_store.h"
#include "store.h"

namespace cawv {

std::int32_t OpenStore(std::string_view repository_name, std::unique_ptr<Store>* store) {
  if (!IsValidRepositoryName(repository_name)) return CAWV_E_NO_REPOSITORY;
  std::string home;
  try {
    home = RepositoryHome();
  } catch (const RepositoryError&) {
    return CAWV_E_NO_REPOSITORY;  // no home directory to look in
  }
  return SqliteStore::Open(repository_name, home, home + "/" + std::string(repository_name) + ".db",
                           store);
}

}  // namespace cawv
