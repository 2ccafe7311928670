// The server store as a module of its own: store/server/ and libpq in a
// shared object (libcawvapi-server.so.0) that the client library and the
// admin tool load only when a name turns out to be a server repository, so
// that a local update maps no PostgreSQL client at all. The module exports
// one C entry point, which hands out this table; the loader
// (server_loader.h) checks its version before it uses anything in it.
#ifndef CAWV_STORE_SERVER_MODULE_H_
#define CAWV_STORE_SERVER_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "admin_store.h"
#include "store.h"

// The file, beside libcawvapi.so.0 (and in <prefix>/<libdir> for the admin
// tool), and the name of its entry point.
#define CAWV_SERVER_MODULE_FILE "libcawvapi-server.so.0"
#define CAWV_SERVER_MODULE_ENTRY "cawv_server_module"

namespace cawv {

// The version of the table below and of the classes it hands out (store.h,
// admin_store.h): one more whenever either changes, so that a module of
// another build is refused rather than called wrongly.
constexpr std::uint32_t kServerModuleVersion = 2;

struct ServerModule {
  std::uint32_t version;  // kServerModuleVersion of the module's build
  std::uint32_t size;     // sizeof(ServerModule) of the module's build

  // The client side of the server repository `name` whose descriptor at
  // `descriptor_path` has passed the trust check: CAWV_E_NO_REPOSITORY when
  // it does not parse or names a transport CheckTransport refuses.
  std::int32_t (*open_store)(std::string_view name, const std::string& descriptor_path,
                             std::unique_ptr<Store>* store);
  // ServerRepository::Open and ServerRepository::Create; they throw
  // RepositoryError as those do.
  std::unique_ptr<AdminStore> (*open_admin)(const std::string& home, std::string_view name,
                                            const AdminSignOn& sign_on);
  // ServerRepository::Open for reading only.
  std::unique_ptr<AdminStore> (*open_admin_for_reading)(const std::string& home,
                                                        std::string_view name,
                                                        const AdminSignOn& sign_on);
  std::unique_ptr<AdminStore> (*create_admin)(const std::string& home, std::string_view name,
                                              const std::string& conninfo,
                                              const AdminSignOn& sign_on,
                                              const ServerCreateOptions& options);
};

}  // namespace cawv

// The module's entry point: its table, which lives as long as the module.
extern "C" const cawv::ServerModule* cawv_server_module(void);

#endif  // CAWV_STORE_SERVER_MODULE_H_
