// The descriptor of a server repository: a small file in the repository
// directory, <name>.server, in place of a local repository's <name>.db,
// that says which database holds the repository. It holds no user and no
// password; those come from each sign-on.
//
//   {"kind": "postgresql",
//    "conninfo": "host=db1 dbname=cawv sslmode=verify-full",
//    "connect_timeout_s": 10, "statement_timeout_ms": 30000}
//
// The timeouts may be left out; these are their defaults.
#ifndef CAWV_STORE_SERVER_DESCRIPTOR_H_
#define CAWV_STORE_SERVER_DESCRIPTOR_H_

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cawv {

struct ServerDescriptor {
  // A libpq connection string or URI, parsed by libpq alone.
  std::string conninfo;
  // How long a sign-on waits for the server to answer.
  int connect_timeout_s = 10;
  // How long one statement may run before the server cancels it.
  int statement_timeout_ms = 30000;
};

// <home>/<name>.server
std::string DescriptorPath(const std::string& home, std::string_view name);

// Why libpq would not take `conninfo` for a descriptor, or "" when it
// would: it must parse, and must not name a user or a password, which
// would then stand in a file that every host of the fleet copies.
std::string CheckConnInfo(const std::string& conninfo);

// The descriptor in `text`, or none with *error saying why.
std::optional<ServerDescriptor> ParseDescriptor(const std::string& text, std::string* error);
std::string DescriptorText(const ServerDescriptor& descriptor);

// Reads and parses the file at `path`.
std::optional<ServerDescriptor> ReadDescriptor(const std::string& path, std::string* error);

// The keywords and values of a connection as `user` (none: libpq's own
// choice, PGUSER or the login name) with `password` (none: libpq's own
// places, PGPASSFILE or ~/.pgpass), for ConnectTo (pg_connection.h) with
// expand_dbname; the connection string's own settings win over the
// defaults set here.
struct ConnectionParams {
  void Add(const char* keyword, const std::string& value);
  std::vector<std::string> keywords;
  std::vector<std::string> values;
};
ConnectionParams ParamsFor(const ServerDescriptor& descriptor,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password);

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_DESCRIPTOR_H_
