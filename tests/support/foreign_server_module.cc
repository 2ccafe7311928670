// Stand-ins for a server store module that the loader must refuse: built
// with CAWV_FOREIGN_MODULE_VERSION, one of another build whose entry point
// hands out a table of that version; without it, a shared object with no
// entry point at all.
#include <cstdint>

namespace {

struct Table {
  std::uint32_t version;
  std::uint32_t size;
};

}  // namespace

#ifdef CAWV_FOREIGN_MODULE_VERSION
extern "C" __attribute__((visibility("default"))) const Table* cawv_server_module() {
  static const Table table{CAWV_FOREIGN_MODULE_VERSION, sizeof(Table)};
  return &table;
}
#else
extern "C" __attribute__((visibility("default"))) int cawv_not_a_server_module() { return 0; }
#endif
