// Where the server store comes from: the module (server_module.h), loaded
// on first use from a fixed place relative to the loading object, never
// from the search path or a place an environment variable names.
//   - in libcawvapi.so.0: the folder that holds the library itself;
//   - in a program that links the store statically (cawvadmin): the
//     program's folder, then CAWV_BINDIR_TO_LIBDIR ("../lib" or
//     "../lib/<multiarch>"), which is where the module is installed and
//     where the build tree links it for the admin tool.
#ifndef CAWV_STORE_SERVER_LOADER_H_
#define CAWV_STORE_SERVER_LOADER_H_

#include <string>

#include "server_module.h"

namespace cawv {

// The server store's table, loading the module the first time; null with
// *why saying "cannot load the server store (PATH): REASON" when it is
// missing, does not load, or is refused. A module once loaded stays.
const ServerModule* ServerStore(std::string* why);

// Where ServerStore looks for the module.
std::string ServerModulePath();

// Loads the module at `path` and checks its table, as ServerStore does.
const ServerModule* LoadServerModule(const std::string& path, std::string* why);

// For the programs that link the server store in (the tests of each kind):
// ServerStore then hands out `module` and loads nothing; null goes back to
// the module file.
void UseLinkedServerModule(const ServerModule* module);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_LOADER_H_
