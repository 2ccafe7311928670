/*
 * Picks the Store to work with: OpenStore turns a repository name into a path and leaves the
 * opening to SqliteStore, while MakeUnconnectedStore gives one whose operations fail with
 * CAWV_E_STORAGE.
 */
#include "store.h"

#include "cawvapi_codes.h"
#include "local_repository.h"
#include "sqlite_store.h"

namespace cawv {
namespace {

class UnconnectedStore : public Store {
 public:
  std::int32_t SignOn(std::string_view, std::string_view) override { return Fail(); }
  std::int32_t StatusNumber(std::string_view, std::int32_t*) override { return Fail(); }
  std::int32_t UpdateObjects(std::string_view, const ObjectSelection&, const ObjectChanges&,
                             std::int32_t*) override {
    return Fail();
  }
  const NativeError& LastNativeError() const override { return error_; }

 private:
  // Fills in the native error at each failing call and leaves the output arguments of the
  // operations untouched.
  std::int32_t Fail() {
    error_.number = 0;
    error_.message = "not connected";
    return CAWV_E_STORAGE;
  }
  NativeError error_;
};

}  // namespace

std::int32_t OpenStore(std::string_view repository_name, std::unique_ptr<Store>* store) {
  // RepositoryPath throws for an invalid name too; both early returns leave *store as it was.
  if (!IsValidRepositoryName(repository_name)) return CAWV_E_NO_REPOSITORY;
  std::string path;
  try {
    path = RepositoryPath(repository_name);
  } catch (const RepositoryError&) {
    return CAWV_E_NO_REPOSITORY;  // no home directory to look in
  }
  return SqliteStore::Open(path, store);
}

std::unique_ptr<Store> MakeUnconnectedStore() { return std::make_unique<UnconnectedStore>(); }

}  // namespace cawv
