// The tables, roles and rights of a server repository: one PostgreSQL
// database, its tables in the schema "cawv".
#ifndef CAWV_STORE_SERVER_SERVER_SCHEMA_H_
#define CAWV_STORE_SERVER_SERVER_SCHEMA_H_

#include <libpq-fe.h>

#include <string>

namespace cawv {

// Kept in cawv.settings as "schema_version"; a database of a newer version
// is refused, so an older library never writes a layout it does not know.
// Version 2 stamps an update with the time of the call of
// cawv.update_objects, where version 1 took the start of its transaction.
constexpr int kServerSchemaVersion = 2;

// The version of the layout in the database `conn` is connected to: 0 when
// it holds none yet. Throws RepositoryError when it cannot be read.
int ServerSchemaVersion(PGconn* conn);

// The role whose members are the repository's tool users: one per
// database, as roles belong to the whole server.
std::string ToolsRoleOf(PGconn* conn);
// The role whose members may read the repository and change nothing (a
// status page's login role): one per database, as the tools role.
std::string ViewersRoleOf(PGconn* conn);

// Creates the layout, the tools' and the viewers' roles and their rights in
// one transaction, owned by the role `conn` signed on as; brings an older
// layout up to kServerSchemaVersion, and gives one made before the viewers
// role its role. Throws RepositoryError, also when the database
// holds a repository already and `adopt` is false.
void CreateOrUpgradeServerSchema(PGconn* conn, bool adopt = true);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_SERVER_SCHEMA_H_
