// The entry point of the server store's module (store/server_module.h):
// the factories of this folder's stores, for the loader in
// store/server_loader.cc. Built into libcawvapi-server.so.0, and linked
// into the tests that drive a server repository in-process.
#include "server_module.h"

#include <optional>
#include <utility>

#include "cawvapi_codes.h"
#include "descriptor.h"
#include "pg_store.h"
#include "server_repository.h"

namespace cawv {
namespace {

std::int32_t OpenServerStore(std::string_view name, const std::string& descriptor_path,
                             std::unique_ptr<Store>* store) {
  std::string error;
  std::optional<ServerDescriptor> descriptor = ReadDescriptor(descriptor_path, &error);
  // The descriptor decides where a sign-on sends the password: it must
  // name a server that proves who it is. One refused is as good as none.
  if (!descriptor || !CheckTransport(name, *descriptor).empty()) return CAWV_E_NO_REPOSITORY;
  *store = std::make_unique<PgStore>(std::move(*descriptor));
  return CAWV_OK;
}

std::unique_ptr<AdminStore> OpenServerAdmin(const std::string& home, std::string_view name,
                                            const AdminSignOn& sign_on) {
  return std::make_unique<ServerRepository>(ServerRepository::Open(home, name, sign_on));
}

std::unique_ptr<AdminStore> OpenServerAdminForReading(const std::string& home,
                                                      std::string_view name,
                                                      const AdminSignOn& sign_on) {
  return std::make_unique<ServerRepository>(
      ServerRepository::Open(home, name, sign_on, /*for_reading=*/true));
}

std::unique_ptr<AdminStore> CreateServerAdmin(const std::string& home, std::string_view name,
                                              const std::string& conninfo,
                                              const AdminSignOn& sign_on,
                                              const ServerCreateOptions& options) {
  return std::make_unique<ServerRepository>(
      ServerRepository::Create(home, name, conninfo, sign_on, options));
}

constexpr ServerModule kServerModule{kServerModuleVersion,      sizeof(ServerModule),
                                     OpenServerStore,           OpenServerAdmin,
                                     OpenServerAdminForReading, CreateServerAdmin};

}  // namespace
}  // namespace cawv

// The one symbol the module exports; everything else is hidden.
extern "C" __attribute__((visibility("default"))) const cawv::ServerModule* cawv_server_module() {
  return &cawv::kServerModule;
}
