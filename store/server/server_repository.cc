#include "server_repository.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "admin_rules.h"
#include "descriptor.h"
#include "names.h"
#include "paths.h"
#include "pg_memory.h"
#include "pg_session.h"
#include "pg_state.h"
#include "server_schema.h"
#include "sqlstate.h"
#include "temporary_file.h"
#include "trust.h"

namespace cawv {
namespace {

// Throws, saying why about repository `name`, when the descriptor could
// hand a password to a server that has not proven who it is; `advice`
// follows the reason.
void RequireSafeTransport(std::string_view name, const ServerDescriptor& descriptor,
                          std::string_view advice = {}) {
  std::string refused = CheckTransport(name, descriptor);
  if (refused.empty()) return;
  if (refused.rfind("repository ", 0) != 0) refused = RepositoryMessage(name, refused);
  throw RepositoryError(refused + std::string(advice));
}

// Signs on as the admin: libpq's own user, and its own password unless one
// was given; asks once when the server wants a password none of them gave.
PgConnHandle ConnectAsAdmin(std::string_view name, const ServerDescriptor& descriptor,
                            const AdminSignOn& sign_on) {
  // The same rule as a tool's: no password to a server that has not
  // proven who it is, the admin's own included.
  RequireSafeTransport(name, descriptor);
  PgConnHandle conn = ConnectTo(descriptor, ParamsFor(descriptor, std::nullopt, sign_on.password));
  if (conn && PQstatus(conn.get()) != CONNECTION_OK && !sign_on.password && sign_on.ask &&
      PQconnectionNeedsPassword(conn.get()) != 0) {
    std::optional<std::string> password = sign_on.ask();
    if (password) conn = ConnectTo(descriptor, ParamsFor(descriptor, std::nullopt, password));
  }
  if (!conn) throw RepositoryError(RepositoryMessage(name, "out of memory"));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw RepositoryError(
        RepositoryMessage(name, "cannot sign on to the server: " + ConnectionMessage(conn.get())));
  }
  // Notices (an upgrade's "already exists, skipping") are no news for an
  // admin at a terminal: ConnectTo keeps them off it.
  return conn;
}

// Writes the descriptor under a name no repository has, then moves it into
// place only if `path` is still free, so that nothing half written is ever
// taken for a repository.
void WriteDescriptor(std::string_view name, const std::string& home, const std::string& path,
                     const std::string& text) {
  std::string temporary;
  int fd = CreateTemporaryFile(name, home, ".server", &temporary);
  int error = 0;
  if (fchmod(fd, 0600) != 0) error = errno;
  std::size_t written = 0;
  while (error == 0 && written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    throw RepositoryError(SystemError("cannot write", temporary, error));
  }
  error = MoveIntoPlace(temporary, path);
  unlink(temporary.c_str());  // left behind when the move failed
  if (error == EEXIST) throw RepositoryError(RepositoryExists(name));
  if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
}

// The members of the tools role that may sign on, by name ($1: the role).
constexpr const char* kMembers =
    "SELECT u.rolname FROM pg_catalog.pg_auth_members m"
    " JOIN pg_catalog.pg_roles t ON t.oid = m.roleid"
    " JOIN pg_catalog.pg_roles u ON u.oid = m.member"
    " WHERE t.rolname = $1 AND ($2::text IS NULL OR u.rolname = $2)"
    " ORDER BY u.rolname COLLATE \"C\"";

}  // namespace

struct ServerRepository::Impl {
  std::string path;  // of the descriptor
  std::string tools_role;
  bool insecure_transport = false;  // as the descriptor says
  bool for_reading = false;
};

ServerRepository::ServerRepository(std::unique_ptr<PgSession> session, std::unique_ptr<Impl> impl)
    : SqlAdminStore(std::move(session)), impl_(std::move(impl)) {}
ServerRepository::ServerRepository(ServerRepository&&) noexcept = default;
ServerRepository& ServerRepository::operator=(ServerRepository&&) noexcept = default;
ServerRepository::~ServerRepository() = default;

const PgSession& ServerRepository::pg() const { return static_cast<const PgSession&>(session()); }
const std::string& ServerRepository::tools_role() const { return impl_->tools_role; }

namespace {

std::string Identifier(const PgSession& session, std::string_view text) {
  PgText quoted(PQescapeIdentifier(session.db(), text.data(), text.size()));
  if (quoted == nullptr) {
    throw RepositoryError(RepositoryMessage(session.name, ConnectionMessage(session.db())));
  }
  return quoted.get();
}

// The SCRAM verifier of the password, quoted as an SQL literal: what the
// server keeps, made here so that the password itself never travels.
std::string VerifierLiteral(const PgSession& session, std::string_view user_id,
                            std::string_view password) {
  std::string user(user_id);
  std::string secret(password);
  PgText verifier(
      PQencryptPasswordConn(session.db(), secret.c_str(), user.c_str(), "scram-sha-256"));
  std::fill(secret.begin(), secret.end(), '\0');
  if (verifier == nullptr) {
    throw RepositoryError(RepositoryMessage(
        session.name, "cannot hash the password: " + ConnectionMessage(session.db())));
  }
  PgText literal(PQescapeLiteral(session.db(), verifier.get(), std::strlen(verifier.get())));
  if (literal == nullptr) {
    throw RepositoryError(RepositoryMessage(session.name, ConnectionMessage(session.db())));
  }
  return literal.get();
}

}  // namespace

ServerRepository ServerRepository::Create(const std::string& home, std::string_view name,
                                          const std::string& conninfo, const AdminSignOn& sign_on,
                                          const ServerCreateOptions& options) {
  CheckRepositoryName(name);
  std::string refused = CheckConnInfo(conninfo);
  if (!refused.empty()) throw RepositoryError(RepositoryMessage(name, refused));
  ServerDescriptor descriptor;
  descriptor.conninfo = conninfo;
  descriptor.insecure_transport = options.insecure_transport;
  RequireSafeTransport(name, descriptor, " (--insecure-transport allows it)");
  MakeDirectories(home);
  TrustCheck home_check = CheckRepositoryHome(name, home);
  if (home_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(home_check.reason);
  // Found before anything is made on the server: a descriptor of anyone
  // else would be refused once written (CheckDescriptorFile).
  TrustCheck owner_check = CheckDescriptorHomeOwner(name, home);
  if (owner_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(owner_check.reason);
  std::string path = DescriptorPath(home, name);
  if (PathExists(RepositoryPath(home, name)) || PathExists(path)) {
    throw RepositoryError(RepositoryExists(name));
  }
  {
    PgConnHandle conn = ConnectAsAdmin(name, descriptor, sign_on);
    try {
      CreateOrUpgradeServerSchema(conn.get(), options.adopt);
    } catch (const RepositoryError& e) {
      throw RepositoryError(RepositoryMessage(name, e.what()));
    }
  }
  // Only now, with the tables in place: a descriptor is never left behind
  // for a database that holds no repository. A local file made meanwhile
  // takes the name; then this one gives way.
  WriteDescriptor(name, home, path, DescriptorText(descriptor));
  if (PathExists(RepositoryPath(home, name))) {
    unlink(path.c_str());
    throw RepositoryError(RepositoryExists(name));
  }
  return Open(home, name, sign_on);
}

ServerRepository ServerRepository::Open(const std::string& home, std::string_view name,
                                        const AdminSignOn& sign_on, bool for_reading) {
  CheckRepositoryName(name);
  std::string path = DescriptorPath(home, name);
  TrustCheck check = CheckDescriptorFile(name, home, path);
  if (check.verdict == TrustVerdict::kMissing) throw RepositoryError(NoRepository(name));
  if (check.verdict != TrustVerdict::kTrusted) throw RepositoryError(check.reason);
  std::string error;
  std::optional<ServerDescriptor> descriptor = ReadDescriptor(path, &error);
  if (!descriptor) throw RepositoryError(RepositoryMessage(name, error));

  auto session = std::make_unique<PgSession>();
  auto impl = std::make_unique<Impl>();
  session->name = std::string(name);
  impl->path = path;
  impl->insecure_transport = descriptor->insecure_transport;
  impl->for_reading = for_reading;
  session->conn = ConnectAsAdmin(name, *descriptor, sign_on);
  if (for_reading) {
    if (PgState* state = FindConnection(session->db())) state->read_only = true;
  }
  try {
    int version = ServerSchemaVersion(session->db());
    if (version == 0) {
      throw RepositoryError("the database holds no repository; " + path +
                            " names the wrong one, or it was dropped");
    }
    if (for_reading && version > kServerSchemaVersion) {
      throw RepositoryError("the database holds a repository of version " +
                            std::to_string(version) + ", newer than this tool knows (" +
                            std::to_string(kServerSchemaVersion) + ")");
    }
    // A newer layout is refused there, before anything is changed; an
    // older one is read as it is (it differs only in how updates stamp).
    if (!for_reading && version != kServerSchemaVersion) {
      CreateOrUpgradeServerSchema(session->db());
    }
    impl->tools_role = ToolsRoleOf(session->db());
  } catch (const RepositoryError& e) {
    std::string message = e.what();
    if (message.rfind("repository ", 0) == 0) throw;
    throw RepositoryError(RepositoryMessage(name, message));
  }
  return ServerRepository(std::move(session), std::move(impl));
}

void ServerRepository::RequireWritable() const {
  if (impl_->for_reading) throw RepositoryError(OpenedForReading(pg().name));
}

RepositoryInfo ServerRepository::Info() const {
  RepositoryInfo info;
  info.name = pg().name;
  info.path = impl_->path;
  info.kind = "server";
  info.schema_version = ServerSchemaVersion(pg().db());
  info.password_check = "scram-sha-256";
  info.cost = PasswordCost{0, 0};
  info.users = static_cast<std::int64_t>(ListUsers().size());
  info.classes = pg().Count("SELECT count(*) FROM cawv.classes");
  info.objects = pg().Count("SELECT count(*) FROM cawv.objects");
  info.status_texts = pg().Count("SELECT count(*) FROM cawv.status_texts");
  info.history_rows = pg().Count(
      "SELECT (SELECT count(*) FROM cawv.history) + (SELECT count(*) FROM cawv.removed_history)");
  info.size_bytes = pg().Count("SELECT pg_database_size(current_database())");
  info.insecure_transport = impl_->insecure_transport;
  info.read_only = impl_->for_reading;
  return info;
}

void ServerRepository::Backup(const std::string&) const {
  throw RepositoryError("repository " + Quoted(pg().name) +
                        " is on a server: back it up with the server's tools, e.g. pg_dump");
}

void ServerRepository::SetCost(const PasswordCost&) {
  throw RepositoryError("repository " + Quoted(pg().name) +
                        " is on a server: its passwords are the server's (SCRAM)");
}

void ServerRepository::RequireUser(std::string_view user_id) const {
  PgResult found =
      pg().Run(kMembers, {impl_->tools_role, std::string(user_id)}, "cannot read the users");
  if (found.rows() == 0) throw RepositoryError(NoUser(user_id));
}

void ServerRepository::AddUser(std::string_view user_id, std::string_view password) {
  RequireWritable();
  CheckUserId(user_id);
  CheckPassword(password);
  // Roles belong to the whole server: a role of another repository, or any
  // other, is not taken over.
  PgResult known = pg().Run("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1",
                            {std::string(user_id)}, "cannot read the users");
  if (known.rows() > 0) throw RepositoryError(UserExists(user_id));
  std::string sql = "CREATE ROLE " + Identifier(pg(), user_id) + " LOGIN PASSWORD " +
                    VerifierLiteral(pg(), user_id, password) + " IN ROLE " +
                    Identifier(pg(), impl_->tools_role);
  PgResult created = PgExec(pg().db(), sql.c_str());
  std::fill(sql.begin(), sql.end(), '\0');
  // A role made meanwhile, by another admin.
  if (created.sqlstate() == sqlstate::kDuplicateObject ||
      created.sqlstate() == sqlstate::kUniqueViolation) {
    throw RepositoryError(UserExists(user_id));
  }
  if (!created.ok()) pg().Fail("cannot add the user", created);
}

void ServerRepository::RemoveUser(std::string_view user_id) {
  RequireWritable();
  SqlTransaction transaction(session(), SqlTransactionKind::kWrite);
  RequireUser(user_id);
  std::string role = Identifier(pg(), user_id);
  std::string revoke = "REVOKE " + Identifier(pg(), impl_->tools_role) + " FROM " + role;
  pg().Run(revoke.c_str(), {}, "cannot remove the user");
  pg().Run(("DROP ROLE " + role).c_str(), {}, "cannot remove the user");
  transaction.Commit();
}

void ServerRepository::SetPassword(std::string_view user_id, std::string_view password) {
  RequireWritable();
  CheckPassword(password);
  RequireUser(user_id);
  std::string sql = "ALTER ROLE " + Identifier(pg(), user_id) + " PASSWORD " +
                    VerifierLiteral(pg(), user_id, password);
  PgResult changed = PgExec(pg().db(), sql.c_str());
  std::fill(sql.begin(), sql.end(), '\0');
  if (!changed.ok()) pg().Fail("cannot set the password", changed);
}

std::vector<std::string> ServerRepository::ListUsers() const {
  PgResult list = pg().Run(kMembers, {impl_->tools_role, std::nullopt}, "cannot list the users");
  std::vector<std::string> users;
  for (int row = 0; row < list.rows(); ++row) users.push_back(list.Text(row, 0));
  return users;
}

void ServerRepository::WriteObject(std::int64_t, std::string_view class_name,
                                   std::string_view object_name,
                                   std::optional<std::int32_t> severity,
                                   std::optional<std::int32_t> status_no, std::string_view) {
  pg().Execute(
      "SELECT cawv.update_objects(?1, ?2, ?3, ?4)",
      {SqlText(class_name), SqlText(object_name), SqlNumber(severity), SqlNumber(status_no)},
      "cannot change the object");
}

}  // namespace cawv
