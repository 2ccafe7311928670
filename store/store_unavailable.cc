// OpenStore where the library has no store to open: the Windows build, for
// which Debian packages neither SQLite nor libsodium. Such a library still
// hands out every handle, runs the testing aids and answers every call, so
// the tools can be run against it with scripted results; only an unscripted
// sign-on fails, as for a repository that does not exist.
#include "cawvapi_codes.h"
#include "store.h"

namespace cawv {

std::int32_t OpenStore(std::string_view, std::unique_ptr<Store>*) { return CAWV_E_NO_REPOSITORY; }

}  // namespace cawv
