// Which kind of store a repository name means, for the client library
// (OpenStore) and for the admin side (OpenAdminStore, CreateAdminStore).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "admin_store.h"
#include "cawvapi_codes.h"
#include "local_repository.h"
#include "names.h"
#include "paths.h"
#include "server_loader.h"
#include "sqlite_store.h"
#include "store.h"
#include "trust.h"

namespace cawv {
namespace {

// What a server repository's descriptor ends in: <home>/<name>.server, as
// DescriptorPath (server/descriptor.h) makes it, which lives in the module.
constexpr char kDescriptorEnd[] = ".server";

std::string ServerDescriptorPath(const std::string& home, std::string_view name) {
  return home + "/" + std::string(name) + kDescriptorEnd;
}

// The server store for the admin side, or RepositoryError saying why not.
const ServerModule& AdminServerStore() {
  std::string why;
  const ServerModule* module = ServerStore(&why);
  if (module == nullptr) throw RepositoryError(why);
  return *module;
}

}  // namespace

std::int32_t OpenStore(std::string_view repository_name, std::unique_ptr<Store>* store) {
  if (!IsValidRepositoryName(repository_name)) return CAWV_E_NO_REPOSITORY;
  std::string home;
  try {
    home = RepositoryHome();
  } catch (const RepositoryError&) {
    return CAWV_E_NO_REPOSITORY;  // no home directory to look in
  }
  std::string local = RepositoryPath(home, repository_name);
  std::string server = ServerDescriptorPath(home, repository_name);
  struct stat info;
  bool is_server = lstat(server.c_str(), &info) == 0;
  if (!is_server) return SqliteStore::Open(repository_name, home, local, store);
  // A name that is both is no repository until its owner settles which.
  if (lstat(local.c_str(), &info) == 0) return CAWV_E_NO_REPOSITORY;
  // The descriptor decides where a sign-on sends the password: only its
  // owner may have written it. One refused is as good as none, and needs
  // no server store to tell.
  if (CheckDescriptorFile(repository_name, home, server).verdict != TrustVerdict::kTrusted) {
    return CAWV_E_NO_REPOSITORY;
  }
  std::string why;
  const ServerModule* module = ServerStore(&why);
  if (module == nullptr) {
    // A store failure like a server that cannot be reached: the sign-on
    // fails with CAWV_E_STORAGE, and the native error says why.
    *store = MakeFailingStore(why);
    return CAWV_OK;
  }
  return module->open_store(repository_name, server, store);
}

namespace {

std::int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<RepositoryEntry> ListRepositories(const std::string& home) {
  std::vector<RepositoryEntry> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(home, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return found;
    throw RepositoryError("cannot read the directory " + home + ": " +
                          std::strerror(error.value()));
  }
  for (const std::filesystem::directory_entry& entry : entries) {
    std::string file = entry.path().filename().string();
    bool local = EndsWith(file, ".db");
    if (!local && !EndsWith(file, kDescriptorEnd)) continue;
    std::string name = file.substr(0, file.rfind('.'));
    if (!IsValidRepositoryName(name)) continue;
    // Regular files only, never what a link points to.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    std::string path = home + "/" + file;
    RepositoryEntry listed{name, local ? "local" : "server", path, std::nullopt};
    if (local)
      listed.size_bytes = FileSize(path) + FileSize(path + "-wal") + FileSize(path + "-shm");
    found.push_back(std::move(listed));
  }
  std::sort(found.begin(), found.end(), [](const RepositoryEntry& a, const RepositoryEntry& b) {
    return a.name != b.name ? a.name < b.name : a.kind < b.kind;
  });
  return found;
}

namespace {

std::unique_ptr<AdminStore> OpenAdmin(const std::string& home, std::string_view name,
                                      const AdminSignOn& sign_on, bool for_reading) {
  CheckRepositoryName(name);
  std::string local = RepositoryPath(home, name);
  std::string server = ServerDescriptorPath(home, name);
  struct stat info;
  if (lstat(server.c_str(), &info) != 0) {
    return std::make_unique<LocalRepository>(LocalRepository::Open(home, name, for_reading));
  }
  if (lstat(local.c_str(), &info) == 0) {
    throw RepositoryError("repository \"" + std::string(name) + "\" is both a local file (" +
                          local + ") and a server descriptor (" + server + "); remove one");
  }
  const ServerModule& module = AdminServerStore();
  return for_reading ? module.open_admin_for_reading(home, name, sign_on)
                     : module.open_admin(home, name, sign_on);
}

}  // namespace

std::unique_ptr<AdminStore> OpenAdminStore(const std::string& home, std::string_view name,
                                           const AdminSignOn& sign_on) {
  return OpenAdmin(home, name, sign_on, false);
}

std::unique_ptr<AdminStore> OpenAdminStoreForReading(const std::string& home, std::string_view name,
                                                     const AdminSignOn& sign_on) {
  return OpenAdmin(home, name, sign_on, true);
}

std::unique_ptr<AdminStore> CreateAdminStore(const std::string& home, std::string_view name,
                                             const AdminCreateOptions& options,
                                             const AdminSignOn& sign_on) {
  if (options.server_conninfo) {
    // Refused before the server store is even loaded: the same check comes
    // again, in its order, when the store makes the repository.
    TrustCheck owner_check = CheckDescriptorHomeOwner(name, home);
    if (owner_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(owner_check.reason);
    return AdminServerStore().create_admin(home, name, *options.server_conninfo, sign_on,
                                           options.server);
  }
  return std::make_unique<LocalRepository>(
      LocalRepository::Create(home, name, options.cost, options.group));
}

}  // namespace cawv
