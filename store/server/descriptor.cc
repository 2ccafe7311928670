/*
 * Reads and writes the JSON descriptor of a PostgreSQL repository, works out which servers its
 * connection string leads to, and builds the parameters for the connection. ReadDescriptor hands
 * the file's text to ParseDescriptor, which passes on a connection string only after CheckConnInfo
 * accepts it. CheckTransport and ParamsFor both rely on RoutesOf to tell sockets from TCP. Parsing
 * does not judge the transport, so CheckTransport has to be asked separately, before a password is
 * sent. The functions share no state, but the defaults CheckTransport assumes must match those
 * ParamsFor sets.
 */
#include "descriptor.h"

#include <pg_config_manual.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pg_memory.h"
#include "trust.h"

namespace cawv {
namespace {

// Where a tool's connection looks for a password file: inside a file that
// is not a folder, so that nothing can ever be there.
constexpr const char* kNoPasswordFile = "/dev/null/no-password-file";

// The keywords `options` sets, with their values.
std::map<std::string, std::string> ValuesOf(const PQconninfoOption* options) {
  std::map<std::string, std::string> values;
  // libpq ends the array with a null keyword, and a null value marks an option nobody set, which
  // is left out of the map.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) values[option->keyword] = option->val;
  }
  return values;
}

// What the connection string itself sets; none when it does not parse.
std::optional<std::map<std::string, std::string>> ParsedValues(const std::string& conninfo) {
  // The reason for a failure is dropped here; CheckConnInfo parses again when the text is needed.
  PgConninfoOptions options(PQconninfoParse(conninfo.c_str(), nullptr));
  if (options == nullptr) return std::nullopt;
  return ValuesOf(options.get());
}

// libpq splits a list of hosts, addresses or ports at each comma.
std::vector<std::string> CommaList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // At the last item comma is npos, and substr clamps the huge length to the rest of the text.
    // "a,,b" gives "a", "" and "b"; an empty text gives one empty item, so the list never comes
    // back empty.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

std::string Setting(const std::map<std::string, std::string>& values, const char* keyword,
                    const char* otherwise) {
  // A keyword set to an empty value counts as set: `otherwise` serves only for one that is absent.
  auto found = values.find(keyword);
  return found != values.end() ? found->second : otherwise;
}

}  // namespace

// OpenStore builds the same path by itself, so a change of the ending must be made in both places.
std::string DescriptorPath(const std::string& home, std::string_view name) {
  return home + "/" + std::string(name) + ".server";
}

// Returns an empty string when the connection string is acceptable, otherwise the reason to show.
std::string CheckConnInfo(const std::string& conninfo) {
  char* message = nullptr;
  PgConninfoOptions options(PQconninfoParse(conninfo.c_str(), &message));
  PgText owned_message(message);
  if (options == nullptr) {
    // libpq leaves the message null when it had no memory to write one.
    std::string why = message != nullptr ? message : "out of memory";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return "the connection string is not understood: " + why;
  }
  std::string refused;
  for (PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string keyword = option->keyword;
    if (keyword == "user" || keyword == "password") {
      refused = "the connection string must not name a " + keyword +
                ": each sign-on brings its own, and the descriptor is copied to every host";
    } else if (keyword == "passfile" || keyword == "service") {
      refused = "the connection string must not name a " + keyword +
                ": a sign-on uses the user and password it is given, from nowhere else";
    }
  }
  return refused;
}

std::optional<ServerDescriptor> ParseDescriptor(const std::string& text, std::string* error) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test
  // catches.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = "not a descriptor of a server repository";
    return std::nullopt;
  }
  ServerDescriptor descriptor;
  auto kind = document.find("kind");
  auto conninfo = document.find("conninfo");
  if (kind == document.end() || *kind != "postgresql" || conninfo == document.end() ||
      !conninfo->is_string()) {
    *error = "not a descriptor of a PostgreSQL repository";
    return std::nullopt;
  }
  descriptor.conninfo = conninfo->get<std::string>();
  // Both limits are optional, and an absent key keeps the struct's default. The range is tested
  // before the conversion to int, so a huge number cannot be cut down to one that fits: for
  // connect_timeout_s 3600 passes, while 0, 3601 and 2.5 are refused.
  for (auto [key, field, max] :
       {std::tuple{"connect_timeout_s", &descriptor.connect_timeout_s, 3600},
        std::tuple{"statement_timeout_ms", &descriptor.statement_timeout_ms, 86400000}}) {
    auto value = document.find(key);
    if (value == document.end()) continue;
    if (!value->is_number_integer() || *value < 1 || *value > max) {
      *error = std::string(key) + " must be a whole number from 1 to " + std::to_string(max);
      return std::nullopt;
    }
    *field = value->get<int>();
  }
  auto insecure = document.find("insecure_transport");
  if (insecure != document.end()) {
    if (!insecure->is_boolean()) {
      *error = "insecure_transport must be true or false";
      return std::nullopt;
    }
    descriptor.insecure_transport = insecure->get<bool>();
  }
  std::string refused = CheckConnInfo(descriptor.conninfo);
  if (!refused.empty()) {
    *error = refused;
    return std::nullopt;
  }
  return descriptor;
}

std::string DescriptorText(const ServerDescriptor& descriptor) {
  nlohmann::json document = {{"kind", "postgresql"},
                             {"conninfo", descriptor.conninfo},
                             {"connect_timeout_s", descriptor.connect_timeout_s},
                             {"statement_timeout_ms", descriptor.statement_timeout_ms}};
  // Written only when set, so an ordinary descriptor does not mention it.
  if (descriptor.insecure_transport) document["insecure_transport"] = true;
  return document.dump(2) + "\n";
}

// Judges the contents only, not who may write the file. An empty file opens, but then fails as
// JSON in ParseDescriptor.
std::optional<ServerDescriptor> ReadDescriptor(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseDescriptor(text.str(), error);
}

std::vector<ServerRoute> RoutesOf(const std::string& conninfo) {
  std::optional<std::map<std::string, std::string>> given = ParsedValues(conninfo);
  if (!given) return {};
  // What libpq takes for what the string leaves out, the service's
  // entries and the environment's included.
  std::map<std::string, std::string> defaults;
  // If libpq cannot supply its defaults the map stays empty, and the fallbacks below apply.
  if (PgConninfoOptions options{PQconndefaults()}) defaults = ValuesOf(options.get());
  auto value = [&](const char* keyword) {
    auto found = given->find(keyword);
    return found != given->end() ? found->second : Setting(defaults, keyword, "");
  };
  std::vector<std::string> hosts = CommaList(value("host"));
  std::vector<std::string> addresses = CommaList(value("hostaddr"));
  std::vector<std::string> ports = CommaList(value("port"));
  // hostaddr, when set, decides the number of routes, otherwise host does. With neither, the one
  // empty item of CommaList still makes one route, the default one.
  std::size_t count = !value("hostaddr").empty() ? addresses.size() : hosts.size();
  std::vector<ServerRoute> routes;
  for (std::size_t i = 0; i < count; ++i) {
    ServerRoute route;
    std::string host = i < hosts.size() ? hosts[i] : "";
    std::string address = i < addresses.size() ? addresses[i] : "";
    // A single port serves every host; several are matched by position. "host=a,b port=5433" gives
    // 5433 twice, "port=5433," gives 5433 and then 5432.
    route.port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
    if (route.port.empty()) route.port = "5432";
    // An address wins over the host name beside it, since libpq connects to the address without
    // looking the name up.
    if (!address.empty()) {
      route.where = address;
    } else if (host.empty()) {
      route.socket = DEFAULT_PGSOCKET_DIR[0] != '\0';
      route.where = route.socket ? DEFAULT_PGSOCKET_DIR : "localhost";
    } else {
      route.socket = host[0] == '/' || host[0] == '@';
      route.where = host;
    }
    routes.push_back(route);
  }
  return routes;
}

// Returns an empty string when a password may be sent, otherwise the reason why not. Every route
// has to pass, because libpq may end up at any host in the list.
std::string CheckTransport(std::string_view name, const ServerDescriptor& descriptor) {
  if (descriptor.insecure_transport) return "";
  std::optional<std::map<std::string, std::string>> given = ParsedValues(descriptor.conninfo);
  if (!given) return CheckConnInfo(descriptor.conninfo);
  bool tcp = false;
  for (const ServerRoute& route : RoutesOf(descriptor.conninfo)) {
    if (!route.socket) {
      tcp = true;
      continue;
    }
    if (route.where[0] == '@') {
      return "host=" + route.where +
             " is an abstract socket, which any local user may take: name a socket in a folder "
             "that only the server's owner may write";
    }
    // The name libpq gives the socket file: folder /tmp with port 5433 makes /tmp/.s.PGSQL.5433.
    std::string socket = route.where + "/.s.PGSQL." + route.port;
    TrustCheck folder = CheckSocketFolder(name, route.where, socket);
    if (folder.verdict != TrustVerdict::kTrusted) return folder.reason;
  }
  if (!tcp) return "";
  // Looks at the string alone, not at the environment, because ParamsFor passes verify-full
  // explicitly and only the string can override that. The fallback here must stay equal to the
  // value set there; the same goes for channel_binding below.
  std::string sslmode = Setting(*given, "sslmode", "verify-full");
  if (sslmode != "verify-full") {
    return "sslmode=" + sslmode +
           " lets a server that has not proven who it is ask for the password: leave sslmode out "
           "or give sslmode=verify-full, with sslrootcert= the server's CA";
  }
  std::string binding = Setting(*given, "channel_binding", "require");
  if (binding != "require") {
    return "channel_binding=" + binding +
           " lets the server ask for the password in the clear or as MD5: leave channel_binding "
           "out or give channel_binding=require";
  }
  return "";
}

// The two lists run in parallel: a value belongs to the keyword at the same index.
void ConnectionParams::Add(const char* keyword, const std::string& value) {
  keywords.emplace_back(keyword);
  values.push_back(value);
}

ConnectionParams ParamsFor(const ServerDescriptor& descriptor,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password) {
  ConnectionParams params;
  // Before the connection string, which overrides what it sets itself.
  params.Add("connect_timeout", std::to_string(descriptor.connect_timeout_s));
  params.Add("application_name", "cawvapi");
  params.Add("sslmode", "verify-full");
  bool tcp = false;
  for (const ServerRoute& route : RoutesOf(descriptor.conninfo)) tcp = tcp || !route.socket;
  // Over a socket there is no TLS to bind to; its folder vouches instead.
  if (tcp && !descriptor.insecure_transport) params.Add("channel_binding", "require");
  // The whole connection string travels as dbname, which libpq expands in place when asked to.
  // Later entries override earlier ones, so user and password must follow it.
  params.Add("dbname", descriptor.conninfo);
  // With a user given, the password file is pointed at nothing, so a missing password is not
  // filled in from the file of whoever runs the process.
  if (user) {
    params.Add("user", *user);
    params.Add("passfile", kNoPasswordFile);
  }
  if (password) params.Add("password", *password);
  return params;
}

}  // namespace cawv
