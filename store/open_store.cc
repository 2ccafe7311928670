// Which kind of store a repository name means, for the client library
// (OpenStore) and for the admin side (OpenAdminStore).
#include "admin_store.h"
#include "cawvapi_codes.h"
#include "local_repository.h"
#include "names.h"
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

std::unique_ptr<AdminStore> OpenAdminStore(std::string_view name) {
  return std::make_unique<LocalRepository>(LocalRepository::Open(name));
}

}  // namespace cawv
