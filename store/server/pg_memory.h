// Ownership of what libpq allocates for its caller: texts freed with
// PQfreemem, option arrays freed with PQconninfoFree.
#ifndef CAWV_STORE_SERVER_PG_MEMORY_H_
#define CAWV_STORE_SERVER_PG_MEMORY_H_

#include <libpq-fe.h>

#include <memory>

namespace cawv {

struct PgFreeMem {
  void operator()(void* memory) const { PQfreemem(memory); }
};
// A text of libpq: an escaped identifier or literal, a verifier, a message.
using PgText = std::unique_ptr<char, PgFreeMem>;

struct PgConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
// The options of PQconninfoParse or PQconndefaults.
using PgConninfoOptions = std::unique_ptr<PQconninfoOption, PgConninfoFree>;

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_PG_MEMORY_H_
