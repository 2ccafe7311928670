// The descriptor of a server repository: a small file in the repository
// directory, <name>.server, in place of a local repository's <name>.db,
// that says which database holds the repository. It holds no user and no
// password; those come from each sign-on.
//
//   {"kind": "postgresql",
//    "conninfo": "host=db1 dbname=cawv sslmode=verify-full",
//    "connect_timeout_s": 10, "statement_timeout_ms": 30000}
//
// The timeouts may be left out; these are their defaults. A sign-on sends
// a password only to a server that has proven who it is (CheckTransport),
// unless the descriptor says "insecure_transport": true.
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
  // Whether a connection string that lets an unproven server ask for the
  // password is allowed all the same (create --insecure-transport).
  bool insecure_transport = false;
};

// <home>/<name>.server
std::string DescriptorPath(const std::string& home, std::string_view name);

// Why libpq would not take `conninfo` for a descriptor, or "" when it
// would: it must parse, and must not name a user or a password, which
// would then stand in a file that every host of the fleet copies, nor a
// passfile or a service, which would bring credentials from elsewhere.
std::string CheckConnInfo(const std::string& conninfo);

// One place a sign-on may reach: a TCP host (a name or an address) or the
// folder of a Unix-domain socket.
struct ServerRoute {
  bool socket = false;
  std::string where;  // the host, or the socket's folder ("@name": abstract)
  std::string port;
};

// Where libpq connects for `conninfo`, host by host, with what it leaves
// out filled as libpq fills it: PGSERVICE's entry, PGHOST, PGHOSTADDR,
// PGPORT, then the default socket folder. Empty when it does not parse.
std::vector<ServerRoute> RoutesOf(const std::string& conninfo);

// Why a sign-on through `descriptor` could hand a password to a server
// that has not proven who it is, naming the setting and its fix, or ""
// when it cannot: every TCP host with sslmode=verify-full (the default)
// and channel_binding=require (the default), every socket in a folder
// that passes the checks of a repository folder. Anything passes when
// the descriptor allows insecure transport.
std::string CheckTransport(std::string_view name, const ServerDescriptor& descriptor);

// The descriptor in `text`, or none with *error saying why.
std::optional<ServerDescriptor> ParseDescriptor(const std::string& text, std::string* error);
std::string DescriptorText(const ServerDescriptor& descriptor);

// Reads and parses the file at `path`.
std::optional<ServerDescriptor> ReadDescriptor(const std::string& path, std::string* error);

// The keywords and values of a connection as `user` (none: libpq's own
// choice, PGUSER or the login name) with `password` (none: libpq's own
// places, PGPASSFILE or ~/.pgpass), for ConnectTo (pg_connection.h) with
// expand_dbname; the connection string's own settings win over the
// defaults set here (sslmode=verify-full, and channel_binding=require
// when a host is reached over TCP). With a `user` given, a tool's
// sign-on, no password file is ever read: it signs on with exactly the
// user and password given.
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
