// Linked into the programs that hold the server store themselves (the tests
// that drive each kind in-process): OpenStore and OpenAdminStore use it
// there in place of the module file.
#include "server_loader.h"
#include "server_module.h"

namespace {

const bool linked_in = (cawv::UseLinkedServerModule(cawv_server_module()), true);

}  // namespace
