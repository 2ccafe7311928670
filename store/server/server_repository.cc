#include "server_repository.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "descriptor.h"
#include "names.h"
#include "paths.h"
#include "pg_connection.h"
#include "pg_memory.h"
#include "server_schema.h"
#include "sqlstate.h"
#include "trust.h"

namespace cawv {
namespace {

PgParam Number(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

PgParam Text(std::string_view text) { return std::string(text); }

// An instant, sent as its seconds since 1970.
PgParam Seconds(std::optional<UtcInstant> when) {
  if (!when) return std::nullopt;
  return std::to_string(when->time_since_epoch().count());
}

// The SQL of the instant of the bigint `param` (Seconds) in the text form
// that cawv.update_objects stamps. Of one width, with the fields largest
// first and the same separators in the same places, two such texts order
// as their instants in any collation, so the stored times are compared
// with it as text and their indexes serve.
std::string StoredTimeOf(const char* param) {
  return std::string("to_char(to_timestamp(") + param +
         "::bigint) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// The SQLSTATE of a unique key or a role that exists already.
bool IsDuplicate(const PgResult& result) {
  return result.sqlstate() == sqlstate::kUniqueViolation ||
         result.sqlstate() == sqlstate::kDuplicateObject;
}

// CheckTransport's answer as a message about repository `name`, or "".
std::string RefusedTransport(std::string_view name, const ServerDescriptor& descriptor) {
  std::string refused = CheckTransport(name, descriptor);
  if (refused.empty() || refused.rfind("repository ", 0) == 0) return refused;
  return "repository " + Quoted(name) + ": " + refused;
}

// Signs on as the admin: libpq's own user, and its own password unless one
// was given; asks once when the server wants a password none of them gave.
PgConnHandle ConnectAsAdmin(std::string_view name, const ServerDescriptor& descriptor,
                            const AdminSignOn& sign_on) {
  // The same rule as a tool's: no password to a server that has not
  // proven who it is, the admin's own included.
  std::string refused = RefusedTransport(name, descriptor);
  if (!refused.empty()) throw RepositoryError(refused);
  PgConnHandle conn = ConnectTo(descriptor, ParamsFor(descriptor, std::nullopt, sign_on.password));
  if (conn && PQstatus(conn.get()) != CONNECTION_OK && !sign_on.password && sign_on.ask &&
      PQconnectionNeedsPassword(conn.get()) != 0) {
    std::optional<std::string> password = sign_on.ask();
    if (password) conn = ConnectTo(descriptor, ParamsFor(descriptor, std::nullopt, password));
  }
  if (!conn) throw RepositoryError("repository " + Quoted(name) + ": out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw RepositoryError("repository " + Quoted(name) +
                          ": cannot sign on to the server: " + ConnectionMessage(conn.get()));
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
  std::string temporary = home + "/." + std::string(name) + ".server.tmp-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0 && errno == EACCES) {
    throw RepositoryError("repository " + Quoted(name) +
                          ": permission denied: " + DescribeFile(home, true));
  }
  if (fd < 0) throw RepositoryError(SystemError("cannot create a file in", home, errno));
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
  if (error == EEXIST) throw RepositoryError("repository " + Quoted(name) + " exists");
  if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
}

// Columns: class, name, severity, status_no, status text, updated_by,
// updated_at. Texts sort as bytes, as the local store's do, whatever the
// database's collation.
constexpr const char* kObjectColumns =
    "SELECT c.name, o.name, o.severity, o.status_no,"
    " (SELECT t.text FROM cawv.status_texts t WHERE t.number = o.status_no"
    "  ORDER BY t.text COLLATE \"C\" LIMIT 1),"
    " o.updated_by, o.updated_at FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id ";

ObjectInfo ReadObject(const PgResult& rows, int row) {
  ObjectInfo info;
  info.class_name = rows.Text(row, 0);
  info.name = rows.Text(row, 1);
  info.severity = static_cast<std::int32_t>(rows.Int(row, 2));
  info.status_no = static_cast<std::int32_t>(rows.Int(row, 3));
  if (!rows.IsNull(row, 4)) info.status_text = rows.Text(row, 4);
  info.updated_by = rows.Text(row, 5);
  info.updated_at = rows.Text(row, 6);
  return info;
}

std::optional<std::int32_t> OptionalInt(const PgResult& rows, int row, int column) {
  if (rows.IsNull(row, column)) return std::nullopt;
  return static_cast<std::int32_t>(rows.Int(row, column));
}

std::optional<std::string> TextOf(const std::unordered_map<std::int32_t, std::string>& texts,
                                  std::optional<std::int32_t> number) {
  if (!number) return std::nullopt;
  auto found = texts.find(*number);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

// Moves the history of the objects that the condition after it selects
// into removed_history, in the order it was written.
constexpr const char* kKeepHistoryOfClass =
    "INSERT INTO cawv.removed_history (class_name, object_name, updated_at, updated_by,"
    " severity, status_no, severity_before, status_before)"
    " SELECT c.name, o.name, h.updated_at, h.updated_by, h.severity, h.status_no,"
    " h.severity_before, h.status_before"
    " FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id"
    " JOIN cawv.history h ON h.object_id = o.id WHERE o.class_id = $1 ORDER BY h.id";
constexpr const char* kKeepHistoryOfObject =
    "INSERT INTO cawv.removed_history (class_name, object_name, updated_at, updated_by,"
    " severity, status_no, severity_before, status_before)"
    " SELECT c.name, o.name, h.updated_at, h.updated_by, h.severity, h.status_no,"
    " h.severity_before, h.status_before"
    " FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id"
    " JOIN cawv.history h ON h.object_id = o.id WHERE o.id = $1 ORDER BY h.id";

// The members of the tools role that may sign on, by name ($1: the role).
constexpr const char* kMembers =
    "SELECT u.rolname FROM pg_catalog.pg_auth_members m"
    " JOIN pg_catalog.pg_roles t ON t.oid = m.roleid"
    " JOIN pg_catalog.pg_roles u ON u.oid = m.member"
    " WHERE t.rolname = $1 AND ($2::text IS NULL OR u.rolname = $2)"
    " ORDER BY u.rolname COLLATE \"C\"";

void AppendEscaped(char c, std::string* regex) {
  bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               static_cast<unsigned char>(c) >= 0x80;
  // In PostgreSQL's regular expressions a backslash before any other
  // character stands for that character, also inside brackets.
  if (!plain) regex->push_back('\\');
  regex->push_back(c);
}

// The length of the UTF-8 character that begins with `lead`.
std::size_t CharacterLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::optional<std::string> GlobToRegex(std::string_view glob) {
  std::string regex = "^";
  std::size_t at = 0;
  // The next character of the pattern, whole (UTF-8), and its code point
  // as SQLite compares them in a range.
  auto take = [&](std::string* text) {
    std::size_t length =
        std::min(CharacterLength(static_cast<unsigned char>(glob[at])), glob.size() - at);
    *text = glob.substr(at, length);
    at += length;
    std::uint32_t code = static_cast<unsigned char>((*text)[0]);
    if (length > 1) code &= 0x3fu >> (length - 1);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>((*text)[i]) & 0x3fu);
    }
    return code;
  };
  auto append = [](const std::string& character, std::string* into) {
    if (character.size() == 1) {
      AppendEscaped(character[0], into);
    } else {
      into->append(character);
    }
  };
  std::string character;
  while (at < glob.size()) {
    char c = glob[at];
    if (c == '*') {
      regex += ".*";
      ++at;
    } else if (c == '?') {
      regex += '.';
      ++at;
    } else if (c == '[') {
      // As SQLite reads a set: "^" first inverts it; a "]" first is a
      // member; every other character is a member, and "-" between two
      // members (not after a range, not before the closing "]") adds the
      // range from the one before to the one after, which adds nothing
      // when it runs backwards ("[z-a]" is "z"), so never reaches
      // PostgreSQL, which refuses such a range.
      ++at;
      std::string set = "[";
      if (at < glob.size() && glob[at] == '^') {
        set += '^';
        ++at;
      }
      if (at < glob.size() && glob[at] == ']') {
        set += "\\]";
        ++at;
      }
      std::optional<std::uint32_t> prior;  // a member that may start a range
      std::string prior_text;
      bool closed = false;
      while (at < glob.size()) {
        if (glob[at] == ']') {
          closed = true;
          ++at;
          break;
        }
        if (glob[at] == '-' && prior && at + 1 < glob.size() && glob[at + 1] != ']') {
          ++at;
          std::uint32_t last = take(&character);
          if (*prior <= last) {
            append(prior_text, &set);
            set += '-';
            append(character, &set);
          }
          prior.reset();
          continue;
        }
        prior = take(&character);
        prior_text = character;
        append(character, &set);
      }
      if (!closed) return std::nullopt;
      regex += set + "]";
    } else {
      take(&character);
      append(character, &regex);
    }
  }
  return regex + "$";
}

struct ServerRepository::Impl {
  std::string name;
  std::string path;  // of the descriptor
  std::string tools_role;
  bool insecure_transport = false;  // as the descriptor says
  PgConnHandle conn;

  PGconn* db() const { return conn.get(); }

  [[noreturn]] void Fail(const std::string& what, const PgResult& result) const {
    std::string message = result.message();
    if (message.empty()) message = ConnectionMessage(db());
    throw RepositoryError("repository " + Quoted(name) + ": " + what + ": " + message);
  }

  PgResult Run(const char* sql, const std::vector<PgParam>& params, const char* what) const {
    PgResult result = PgExec(db(), sql, params);
    if (!result.ok()) Fail(what, result);
    return result;
  }

  std::int64_t Count(const char* sql, const std::vector<PgParam>& params = {}) const {
    return Run(sql, params, "cannot count").Int(0, 0);
  }

  // A transaction that is rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(const Impl& impl) : impl_(impl) { impl_.Run("BEGIN", {}, "cannot begin"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
      if (!done_) PgExec(impl_.db(), "ROLLBACK");
    }
    void Commit() {
      impl_.Run("COMMIT", {}, "cannot commit");
      done_ = true;
    }

   private:
    const Impl& impl_;
    bool done_ = false;
  };

  std::int64_t ClassId(std::string_view class_name) const {
    PgResult found = Run("SELECT id FROM cawv.classes WHERE name = $1", {Text(class_name)},
                         "cannot read the classes");
    if (found.rows() == 0) throw RepositoryError("no class " + Quoted(class_name));
    return found.Int(0, 0);
  }

  std::int64_t ObjectId(std::string_view class_name, std::string_view object_name) const {
    std::int64_t class_id = ClassId(class_name);
    PgResult found = Run("SELECT id FROM cawv.objects WHERE class_id = $1 AND name = $2",
                         {Number(class_id), Text(object_name)}, "cannot read the objects");
    if (found.rows() == 0) {
      throw RepositoryError("no object " + Quoted(object_name) + " of class " + Quoted(class_name));
    }
    return found.Int(0, 0);
  }

  // Status number -> the first of its texts in byte order, as listings show.
  std::unordered_map<std::int32_t, std::string> StatusTextsByNumber() const {
    PgResult list =
        Run("SELECT number, text FROM cawv.status_texts ORDER BY number, text COLLATE \"C\" DESC",
            {}, "cannot list the status texts");
    std::unordered_map<std::int32_t, std::string> texts;
    // Read backwards within a number, so that the first text is kept last.
    for (int row = 0; row < list.rows(); ++row) {
      texts[static_cast<std::int32_t>(list.Int(row, 0))] = list.Text(row, 1);
    }
    return texts;
  }

  std::string Identifier(std::string_view text) const {
    PgText quoted(PQescapeIdentifier(db(), text.data(), text.size()));
    if (quoted == nullptr) {
      throw RepositoryError("repository " + Quoted(name) + ": " + ConnectionMessage(db()));
    }
    return quoted.get();
  }

  // The SCRAM verifier of the password, quoted as an SQL literal: what the
  // server keeps, made here so that the password itself never travels.
  std::string VerifierLiteral(std::string_view user_id, std::string_view password) const {
    std::string user(user_id);
    std::string secret(password);
    PgText verifier(PQencryptPasswordConn(db(), secret.c_str(), user.c_str(), "scram-sha-256"));
    std::fill(secret.begin(), secret.end(), '\0');
    if (verifier == nullptr) {
      throw RepositoryError("repository " + Quoted(name) +
                            ": cannot hash the password: " + ConnectionMessage(db()));
    }
    PgText literal(PQescapeLiteral(db(), verifier.get(), std::strlen(verifier.get())));
    if (literal == nullptr) {
      throw RepositoryError("repository " + Quoted(name) + ": " + ConnectionMessage(db()));
    }
    return literal.get();
  }

  bool IsUser(std::string_view user_id) const {
    return Run(kMembers, {tools_role, Text(user_id)}, "cannot read the users").rows() > 0;
  }
};

ServerRepository::ServerRepository(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServerRepository::ServerRepository(ServerRepository&&) noexcept = default;
ServerRepository& ServerRepository::operator=(ServerRepository&&) noexcept = default;
ServerRepository::~ServerRepository() = default;

ServerRepository ServerRepository::Create(const std::string& home, std::string_view name,
                                          const std::string& conninfo, const AdminSignOn& sign_on,
                                          const ServerCreateOptions& options) {
  CheckRepositoryName(name);
  std::string refused = CheckConnInfo(conninfo);
  if (!refused.empty()) throw RepositoryError("repository " + Quoted(name) + ": " + refused);
  ServerDescriptor descriptor;
  descriptor.conninfo = conninfo;
  descriptor.insecure_transport = options.insecure_transport;
  refused = RefusedTransport(name, descriptor);
  if (!refused.empty()) throw RepositoryError(refused + " (--insecure-transport allows it)");
  MakeDirectories(home);
  TrustCheck home_check = CheckRepositoryHome(name, home);
  if (home_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(home_check.reason);
  // Found before anything is made on the server: a descriptor of anyone
  // else would be refused once written (CheckDescriptorFile).
  struct stat home_info;
  if (stat(home.c_str(), &home_info) == 0 && home_info.st_uid != geteuid() && geteuid() != 0) {
    throw RepositoryError("repository " + Quoted(name) + ": a descriptor in " +
                          DescribeFile(home, false) +
                          " must belong to the folder's owner or root; create it as one of them");
  }
  std::string path = DescriptorPath(home, name);
  if (PathExists(RepositoryPath(home, name)) || PathExists(path)) {
    throw RepositoryError("repository " + Quoted(name) + " exists");
  }
  {
    PgConnHandle conn = ConnectAsAdmin(name, descriptor, sign_on);
    try {
      CreateOrUpgradeServerSchema(conn.get(), options.adopt);
    } catch (const RepositoryError& e) {
      throw RepositoryError("repository " + Quoted(name) + ": " + e.what());
    }
  }
  // Only now, with the tables in place: a descriptor is never left behind
  // for a database that holds no repository. A local file made meanwhile
  // takes the name; then this one gives way.
  WriteDescriptor(name, home, path, DescriptorText(descriptor));
  if (PathExists(RepositoryPath(home, name))) {
    unlink(path.c_str());
    throw RepositoryError("repository " + Quoted(name) + " exists");
  }
  return Open(home, name, sign_on);
}

ServerRepository ServerRepository::Open(const std::string& home, std::string_view name,
                                        const AdminSignOn& sign_on) {
  CheckRepositoryName(name);
  std::string path = DescriptorPath(home, name);
  TrustCheck check = CheckDescriptorFile(name, home, path);
  if (check.verdict == TrustVerdict::kMissing) {
    throw RepositoryError("no repository named " + Quoted(name));
  }
  if (check.verdict != TrustVerdict::kTrusted) throw RepositoryError(check.reason);
  std::string error;
  std::optional<ServerDescriptor> descriptor = ReadDescriptor(path, &error);
  if (!descriptor) throw RepositoryError("repository " + Quoted(name) + ": " + error);

  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->path = path;
  impl->insecure_transport = descriptor->insecure_transport;
  impl->conn = ConnectAsAdmin(name, *descriptor, sign_on);
  try {
    int version = ServerSchemaVersion(impl->db());
    if (version == 0) {
      throw RepositoryError("the database holds no repository; " + path +
                            " names the wrong one, or it was dropped");
    }
    // A newer layout is refused there, before anything is changed.
    if (version != kServerSchemaVersion) CreateOrUpgradeServerSchema(impl->db());
    impl->tools_role = ToolsRoleOf(impl->db());
  } catch (const RepositoryError& e) {
    std::string message = e.what();
    if (message.rfind("repository ", 0) == 0) throw;
    throw RepositoryError("repository " + Quoted(name) + ": " + message);
  }
  return ServerRepository(std::move(impl));
}

RepositoryInfo ServerRepository::Info() const {
  RepositoryInfo info;
  info.name = impl_->name;
  info.path = impl_->path;
  info.kind = "server";
  info.schema_version = ServerSchemaVersion(impl_->db());
  info.password_check = "scram-sha-256";
  info.cost = PasswordCost{0, 0};
  info.users = static_cast<std::int64_t>(ListUsers().size());
  info.classes = impl_->Count("SELECT count(*) FROM cawv.classes");
  info.objects = impl_->Count("SELECT count(*) FROM cawv.objects");
  info.status_texts = impl_->Count("SELECT count(*) FROM cawv.status_texts");
  info.history_rows = impl_->Count(
      "SELECT (SELECT count(*) FROM cawv.history) + (SELECT count(*) FROM cawv.removed_history)");
  info.size_bytes = impl_->Count("SELECT pg_database_size(current_database())");
  info.insecure_transport = impl_->insecure_transport;
  return info;
}

void ServerRepository::Backup(const std::string&) const {
  throw RepositoryError("repository " + Quoted(impl_->name) +
                        " is on a server: back it up with the server's tools, e.g. pg_dump");
}

void ServerRepository::SetCost(const PasswordCost&) {
  throw RepositoryError("repository " + Quoted(impl_->name) +
                        " is on a server: its passwords are the server's (SCRAM)");
}

void ServerRepository::RequireUser(std::string_view user_id) const {
  if (!impl_->IsUser(user_id)) throw RepositoryError("no user " + Quoted(user_id));
}

void ServerRepository::AddUser(std::string_view user_id, std::string_view password) {
  CheckText("a user ID", user_id, 1, kMaxUserId);
  CheckText("a password", password, 1, kMaxPassword);
  // Roles belong to the whole server: a role of another repository, or any
  // other, is not taken over.
  PgResult known = impl_->Run("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1",
                              {Text(user_id)}, "cannot read the users");
  if (known.rows() > 0) throw RepositoryError("user " + Quoted(user_id) + " exists");
  std::string sql = "CREATE ROLE " + impl_->Identifier(user_id) + " LOGIN PASSWORD " +
                    impl_->VerifierLiteral(user_id, password) + " IN ROLE " +
                    impl_->Identifier(impl_->tools_role);
  PgResult created = PgExec(impl_->db(), sql.c_str());
  std::fill(sql.begin(), sql.end(), '\0');
  if (IsDuplicate(created)) throw RepositoryError("user " + Quoted(user_id) + " exists");
  if (!created.ok()) impl_->Fail("cannot add the user", created);
}

void ServerRepository::RemoveUser(std::string_view user_id) {
  Impl::Transaction transaction(*impl_);
  RequireUser(user_id);
  std::string role = impl_->Identifier(user_id);
  std::string revoke = "REVOKE " + impl_->Identifier(impl_->tools_role) + " FROM " + role;
  impl_->Run(revoke.c_str(), {}, "cannot remove the user");
  impl_->Run(("DROP ROLE " + role).c_str(), {}, "cannot remove the user");
  transaction.Commit();
}

void ServerRepository::SetPassword(std::string_view user_id, std::string_view password) {
  CheckText("a password", password, 1, kMaxPassword);
  RequireUser(user_id);
  std::string sql = "ALTER ROLE " + impl_->Identifier(user_id) + " PASSWORD " +
                    impl_->VerifierLiteral(user_id, password);
  PgResult changed = PgExec(impl_->db(), sql.c_str());
  std::fill(sql.begin(), sql.end(), '\0');
  if (!changed.ok()) impl_->Fail("cannot set the password", changed);
}

std::vector<std::string> ServerRepository::ListUsers() const {
  PgResult list = impl_->Run(kMembers, {impl_->tools_role, std::nullopt}, "cannot list the users");
  std::vector<std::string> users;
  for (int row = 0; row < list.rows(); ++row) users.push_back(list.Text(row, 0));
  return users;
}

void ServerRepository::AddClass(std::string_view class_name) {
  CheckText("a class name", class_name, 1, kMaxClassName);
  PgResult added =
      PgExec(impl_->db(), "INSERT INTO cawv.classes (name) VALUES ($1)", {Text(class_name)});
  if (IsDuplicate(added)) throw RepositoryError("class " + Quoted(class_name) + " exists");
  if (!added.ok()) impl_->Fail("cannot add the class", added);
}

std::int64_t ServerRepository::RemoveClass(std::string_view class_name, bool force) {
  Impl::Transaction transaction(*impl_);
  std::int64_t class_id = impl_->ClassId(class_name);
  // Holds the class against tools' updates and imports until the end.
  impl_->Run("SELECT id FROM cawv.classes WHERE id = $1 FOR UPDATE", {Number(class_id)},
             "cannot lock the class");
  std::int64_t objects =
      impl_->Count("SELECT count(*) FROM cawv.objects WHERE class_id = $1", {Number(class_id)});
  if (objects > 0) {
    if (!force) {
      throw InUseError("class " + Quoted(class_name) + " has " + std::to_string(objects) +
                       (objects == 1 ? " object" : " objects"));
    }
    impl_->Run(kKeepHistoryOfClass, {Number(class_id)}, "cannot keep the history");
    impl_->Run(
        "DELETE FROM cawv.history WHERE object_id IN"
        " (SELECT id FROM cawv.objects WHERE class_id = $1)",
        {Number(class_id)}, "cannot remove the history");
    impl_->Run("DELETE FROM cawv.objects WHERE class_id = $1", {Number(class_id)},
               "cannot remove the objects");
  }
  impl_->Run("DELETE FROM cawv.classes WHERE id = $1", {Number(class_id)},
             "cannot remove the class");
  transaction.Commit();
  return objects;
}

std::vector<std::string> ServerRepository::ListClasses() const {
  PgResult list = impl_->Run("SELECT name FROM cawv.classes ORDER BY name COLLATE \"C\"", {},
                             "cannot list the classes");
  std::vector<std::string> classes;
  for (int row = 0; row < list.rows(); ++row) classes.push_back(list.Text(row, 0));
  return classes;
}

void ServerRepository::AddObject(std::string_view class_name, std::string_view object_name,
                                 std::int32_t severity, std::int32_t status_no) {
  CheckText("an object name", object_name, 1, kMaxObjectName);
  std::int64_t class_id = impl_->ClassId(class_name);
  PgResult added =
      PgExec(impl_->db(),
             "INSERT INTO cawv.objects (class_id, name, severity, status_no)"
             " VALUES ($1, $2, $3, $4)",
             {Number(class_id), Text(object_name), Number(severity), Number(status_no)});
  if (IsDuplicate(added)) {
    throw RepositoryError("object " + Quoted(object_name) + " of class " + Quoted(class_name) +
                          " exists");
  }
  // A class removed since it was looked up.
  if (added.sqlstate() == sqlstate::kForeignKeyViolation)
    throw RepositoryError("no class " + Quoted(class_name));
  if (!added.ok()) impl_->Fail("cannot add the object", added);
}

ObjectInfo ServerRepository::GetObject(std::string_view class_name,
                                       std::string_view object_name) const {
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  PgResult got = impl_->Run((std::string(kObjectColumns) + "WHERE o.id = $1").c_str(), {Number(id)},
                            "cannot read the object");
  if (got.rows() == 0) {
    throw RepositoryError("no object " + Quoted(object_name) + " of class " + Quoted(class_name));
  }
  return ReadObject(got, 0);
}

std::vector<ObjectInfo> ServerRepository::ListObjects(const ObjectFilter& filter) const {
  std::optional<std::int64_t> class_id;
  if (filter.class_name) class_id = impl_->ClassId(*filter.class_name);
  std::optional<std::int64_t> status_no;
  if (filter.status_text) status_no = StatusNumber(*filter.status_text);
  PgParam name_regex;
  if (filter.name_glob) {
    std::optional<std::string> regex = GlobToRegex(*filter.name_glob);
    if (!regex) return {};  // as SQLite's GLOB, an unclosed set matches nothing
    name_regex = *regex;
  }
  PgParam severities;
  if (!filter.severities.empty()) {
    std::string any = "{";
    for (std::int32_t severity : filter.severities) {
      any += (any.size() > 1 ? "," : "") + std::to_string(severity);
    }
    severities = any + "}";
  }
  // One fixed statement: a filter left out is a null, which the planner
  // folds away, since an unnamed statement is planned with its values.
  // The name pattern is a regular expression that GlobToRegex made.
  PgResult list = impl_->Run(
      (std::string(kObjectColumns) +
       "WHERE ($1::bigint IS NULL OR o.class_id = $1)"
       " AND ($2::integer IS NULL OR o.status_no = $2)"
       " AND ($3::bigint IS NULL OR (o.updated_at <> '' AND o.updated_at >= " +
       StoredTimeOf("$3") +
       "))"
       " AND ($4::text IS NULL OR o.name ~ $4)"
       " AND ($5::integer[] IS NULL OR o.severity = ANY ($5))"
       " ORDER BY c.name COLLATE \"C\", o.name COLLATE \"C\"")
          .c_str(),
      {Number(class_id), Number(status_no), Seconds(filter.updated_since), name_regex, severities},
      "cannot list the objects");
  std::vector<ObjectInfo> objects;
  for (int row = 0; row < list.rows(); ++row) objects.push_back(ReadObject(list, row));
  return objects;
}

std::int64_t ServerRepository::RemoveObject(std::string_view class_name,
                                            std::string_view object_name) {
  Impl::Transaction transaction(*impl_);
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  // Holds the object against a tool's update until it is gone.
  impl_->Run("SELECT id FROM cawv.objects WHERE id = $1 FOR UPDATE", {Number(id)},
             "cannot lock the object");
  std::int64_t kept =
      impl_->Run(kKeepHistoryOfObject, {Number(id)}, "cannot keep the history").Changed();
  impl_->Run("DELETE FROM cawv.history WHERE object_id = $1", {Number(id)},
             "cannot remove the history");
  impl_->Run("DELETE FROM cawv.objects WHERE id = $1", {Number(id)}, "cannot remove the object");
  transaction.Commit();
  return kept;
}

ObjectInfo ServerRepository::SetObject(std::string_view class_name, std::string_view object_name,
                                       std::optional<std::int32_t> severity,
                                       std::optional<std::int32_t> status_no, std::string_view) {
  if (!severity && !status_no) throw RepositoryError("nothing to change");
  Impl::Transaction transaction(*impl_);
  impl_->ObjectId(class_name, object_name);  // its own message when there is none
  impl_->Run("SELECT cawv.update_objects($1, $2, $3, $4)",
             {Text(class_name), Text(object_name), Number(severity), Number(status_no)},
             "cannot change the object");
  transaction.Commit();
  return GetObject(class_name, object_name);
}

std::vector<ClassCounts> ServerRepository::CountBySeverity(
    std::optional<std::string_view> class_name) const {
  std::vector<ClassCounts> classes;
  std::optional<std::int64_t> class_id;
  if (class_name) {
    class_id = impl_->ClassId(*class_name);
    classes.push_back(ClassCounts{std::string(*class_name), {}});
  } else {
    for (std::string& name : ListClasses()) classes.push_back(ClassCounts{std::move(name), {}});
  }
  PgResult count = impl_->Run(
      "SELECT c.name, o.severity, count(*) FROM cawv.objects o"
      " JOIN cawv.classes c ON c.id = o.class_id WHERE ($1::bigint IS NULL OR o.class_id = $1)"
      " GROUP BY c.name, o.severity ORDER BY c.name COLLATE \"C\", o.severity",
      {Number(class_id)}, "cannot count the objects");
  std::size_t at = 0;
  for (int row = 0; row < count.rows(); ++row) {
    std::string name = count.Text(row, 0);
    while (at < classes.size() && classes[at].class_name != name) ++at;
    if (at == classes.size()) break;  // a class added since ListClasses
    classes[at].counts.push_back(
        SeverityCount{static_cast<std::int32_t>(count.Int(row, 1)), count.Int(row, 2)});
  }
  return classes;
}

void ServerRepository::ForEachObject(std::optional<std::string_view> class_name,
                                     const std::function<void(const ObjectRecord&)>& visit) const {
  // A cursor in one read-only snapshot, fetched a batch at a time: any
  // number of objects takes the memory of one batch.
  Impl::Transaction transaction(*impl_);
  impl_->Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}, "cannot begin");
  std::optional<std::int64_t> class_id;
  if (class_name) class_id = impl_->ClassId(*class_name);
  impl_->Run(
      "DECLARE export NO SCROLL CURSOR FOR"
      " SELECT c.name, o.name, o.severity, o.status_no FROM cawv.objects o"
      " JOIN cawv.classes c ON c.id = o.class_id WHERE ($1::bigint IS NULL OR o.class_id = $1)"
      " ORDER BY c.name COLLATE \"C\", o.name COLLATE \"C\"",
      {Number(class_id)}, "cannot list the objects");
  for (;;) {
    PgResult batch = impl_->Run("FETCH 1000 FROM export", {}, "cannot list the objects");
    if (batch.rows() == 0) break;
    for (int row = 0; row < batch.rows(); ++row) {
      std::string row_class = batch.Text(row, 0);
      std::string row_name = batch.Text(row, 1);
      ObjectRecord record;
      record.class_name = row_class;
      record.name = row_name;
      record.severity = static_cast<std::int32_t>(batch.Int(row, 2));
      record.status_no = static_cast<std::int32_t>(batch.Int(row, 3));
      visit(record);
    }
  }
  transaction.Commit();
}

// One INSERT per object, prepared once, in one transaction. COPY into a
// temporary table would be faster, but would find a name that exists only
// at the end, while an import must fail at the object (and so the line of
// the input) that is wrong, as the local store's does. ON CONFLICT keeps a
// refused object from aborting the transaction, so those before it stay.
class ServerRepository::ServerImport : public AdminStore::Import {
 public:
  ServerImport(const Impl& impl, bool create_classes)
      : impl_(impl), create_classes_(create_classes), transaction_(impl) {
    for (auto [statement, sql] :
         {std::pair{"cawv_import_object",
                    "INSERT INTO cawv.objects (class_id, name, severity, status_no)"
                    " VALUES ($1, $2, $3, $4) ON CONFLICT (class_id, name) DO NOTHING"},
          std::pair{"cawv_import_class",
                    "INSERT INTO cawv.classes (name) VALUES ($1) ON CONFLICT (name) DO NOTHING"
                    " RETURNING id"}}) {
      PgResult prepared = PgPrepare(impl_.db(), statement, sql);
      if (!prepared.ok()) impl_.Fail("cannot begin the import", prepared);
    }
  }
  ~ServerImport() override {
    if (committed_) return;
    // A rollback keeps prepared statements; they go after it, so that the
    // session can start another import.
    PgExec(impl_.db(), "ROLLBACK");
    PgExec(impl_.db(), "DEALLOCATE ALL");
  }

  void Add(const ObjectRecord& object) override {
    CheckText("an object name", object.name, 1, kMaxObjectName);
    std::int64_t class_id = ClassId(object.class_name);
    PgResult added = Prepared(
        "cawv_import_object",
        {Number(class_id), Text(object.name), Number(object.severity), Number(object.status_no)});
    if (!added.ok()) impl_.Fail("cannot add the object", added);
    if (added.Changed() == 0) {
      throw RepositoryError("object " + Quoted(object.name) + " of class " +
                            Quoted(object.class_name) + " exists");
    }
    ++objects_added_;
  }

  void Commit() override {
    transaction_.Commit();
    committed_ = true;
    PgExec(impl_.db(), "DEALLOCATE ALL");
  }

  std::int64_t objects_added() const override { return objects_added_; }
  std::int64_t classes_created() const override { return classes_created_; }

 private:
  PgResult Prepared(const char* statement, const std::vector<PgParam>& params) const {
    return PgExecPrepared(impl_.db(), statement, params);
  }

  // Imports tend to come grouped by class, so the last class answers most
  // rows without a look-up at all.
  std::int64_t ClassId(std::string_view class_name) {
    if (last_class_id_ >= 0 && class_name == last_class_) return last_class_id_;
    auto known = class_ids_.find(std::string(class_name));
    std::int64_t id = known != class_ids_.end() ? known->second : FindOrCreateClass(class_name);
    class_ids_.emplace(class_name, id);
    last_class_.assign(class_name);
    last_class_id_ = id;
    return id;
  }

  std::int64_t FindOrCreateClass(std::string_view class_name) {
    PgResult found = impl_.Run("SELECT id FROM cawv.classes WHERE name = $1", {Text(class_name)},
                               "cannot read the classes");
    if (found.rows() > 0) return found.Int(0, 0);
    if (!create_classes_) throw RepositoryError("no class " + Quoted(class_name));
    CheckText("a class name", class_name, 1, kMaxClassName);
    PgResult added = Prepared("cawv_import_class", {Text(class_name)});
    if (!added.ok()) impl_.Fail("cannot add the class", added);
    if (added.rows() == 0) return impl_.ClassId(class_name);  // another session's, just now
    ++classes_created_;
    return added.Int(0, 0);
  }

  const Impl& impl_;
  bool create_classes_;
  Impl::Transaction transaction_;
  bool committed_ = false;
  std::unordered_map<std::string, std::int64_t> class_ids_;
  std::string last_class_;
  std::int64_t last_class_id_ = -1;
  std::int64_t objects_added_ = 0;
  std::int64_t classes_created_ = 0;
};

std::unique_ptr<AdminStore::Import> ServerRepository::StartImport(bool create_classes) {
  return std::make_unique<ServerImport>(*impl_, create_classes);
}

std::vector<HistoryEntry> ServerRepository::History(std::string_view class_name,
                                                    std::string_view object_name) const {
  std::int64_t id = impl_->ObjectId(class_name, object_name);
  PgResult list = impl_->Run(
      "SELECT updated_at, updated_by, severity, status_no FROM cawv.history"
      " WHERE object_id = $1 ORDER BY id",
      {Number(id)}, "cannot read the history");
  std::unordered_map<std::int32_t, std::string> texts = impl_->StatusTextsByNumber();
  std::vector<HistoryEntry> entries;
  for (int row = 0; row < list.rows(); ++row) {
    HistoryEntry entry;
    entry.at = list.Text(row, 0);
    entry.by = list.Text(row, 1);
    entry.severity = static_cast<std::int32_t>(list.Int(row, 2));
    entry.status_no = static_cast<std::int32_t>(list.Int(row, 3));
    entry.status_text = TextOf(texts, entry.status_no);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ChangeEntry> ServerRepository::Changes(const ChangeFilter& filter) const {
  // Every change on a server keeps the values before it, so there is
  // nothing to fill in from the row before, as older local files need.
  // Newest first by the time stamped, and within one second the later
  // written first.
  auto since = [](const char* column) {
    return std::string("($1::bigint IS NULL OR ") + column + " >= " + StoredTimeOf("$1") + ")";
  };
  PgResult list = impl_->Run(
      ("SELECT * FROM ("
       " SELECT h.updated_at, h.id, h.updated_by, c.name AS class_name, o.name AS object_name,"
       " 0 AS removed, h.severity_before, h.status_before, h.severity, h.status_no"
       " FROM cawv.history h JOIN cawv.objects o ON o.id = h.object_id"
       " JOIN cawv.classes c ON c.id = o.class_id"
       " WHERE " +
       since("h.updated_at") +
       " AND ($2::text IS NULL OR c.name = $2)"
       " UNION ALL SELECT r.updated_at, r.id, r.updated_by, r.class_name, r.object_name, 1,"
       " r.severity_before, r.status_before, r.severity, r.status_no FROM cawv.removed_history r"
       " WHERE " +
       since("r.updated_at") +
       " AND ($2::text IS NULL OR r.class_name = $2)) AS changes"
       " ORDER BY updated_at COLLATE \"C\" DESC, removed, id DESC LIMIT $3")
          .c_str(),
      {Seconds(filter.since), filter.class_name,
       filter.limit > 0 ? Number(filter.limit) : std::nullopt},
      "cannot read the history");
  std::unordered_map<std::int32_t, std::string> texts = impl_->StatusTextsByNumber();
  std::vector<ChangeEntry> changes;
  for (int row = 0; row < list.rows(); ++row) {
    ChangeEntry change;
    change.at = list.Text(row, 0);
    change.by = list.Text(row, 2);
    change.class_name = list.Text(row, 3);
    change.object_name = list.Text(row, 4);
    change.removed = list.Int(row, 5) != 0;
    change.severity_before = OptionalInt(list, row, 6);
    change.status_before = OptionalInt(list, row, 7);
    change.status_text_before = TextOf(texts, change.status_before);
    change.severity = static_cast<std::int32_t>(list.Int(row, 8));
    change.status_no = static_cast<std::int32_t>(list.Int(row, 9));
    change.status_text = TextOf(texts, change.status_no);
    changes.push_back(std::move(change));
  }
  return changes;
}

std::int64_t ServerRepository::PruneHistoryBefore(UtcInstant before) {
  Impl::Transaction transaction(*impl_);
  std::int64_t pruned = 0;
  for (const char* table : {"cawv.history", "cawv.removed_history"}) {
    std::string sql =
        std::string("DELETE FROM ") + table + " WHERE updated_at < " + StoredTimeOf("$1");
    pruned += impl_->Run(sql.c_str(), {Seconds(before)}, "cannot prune the history").Changed();
  }
  transaction.Commit();
  return pruned;
}

std::int64_t ServerRepository::PruneHistoryKeeping(std::int64_t keep) {
  if (keep < 0) throw RepositoryError("the number of rows to keep must not be negative");
  Impl::Transaction transaction(*impl_);
  std::int64_t pruned = 0;
  for (const char* sql :
       {"DELETE FROM cawv.history WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER"
        " (PARTITION BY object_id ORDER BY id DESC) AS n FROM cawv.history) AS ranked"
        " WHERE n > $1)",
        "DELETE FROM cawv.removed_history WHERE id IN (SELECT id FROM (SELECT id, row_number()"
        " OVER (PARTITION BY class_name, object_name ORDER BY id DESC) AS n"
        " FROM cawv.removed_history) AS ranked WHERE n > $1)"}) {
    pruned += impl_->Run(sql, {Number(keep)}, "cannot prune the history").Changed();
  }
  transaction.Commit();
  return pruned;
}

void ServerRepository::AddStatusText(std::string_view text, std::int32_t number) {
  CheckText("a status text", text, 1, kMaxStatusText);
  PgResult added =
      PgExec(impl_->db(), "INSERT INTO cawv.status_texts (text, number) VALUES ($1, $2)",
             {Text(text), Number(number)});
  if (IsDuplicate(added)) throw RepositoryError("status text " + Quoted(text) + " exists");
  if (!added.ok()) impl_->Fail("cannot add the status text", added);
}

void ServerRepository::RemoveStatusText(std::string_view text, bool force) {
  Impl::Transaction transaction(*impl_);
  PgResult found = impl_->Run("SELECT number FROM cawv.status_texts WHERE text = $1 FOR UPDATE",
                              {Text(text)}, "cannot read the status texts");
  if (found.rows() == 0) throw RepositoryError("no status text " + Quoted(text));
  std::int64_t number = found.Int(0, 0);
  bool only_text =
      impl_->Count("SELECT count(*) FROM cawv.status_texts WHERE number = $1 AND text <> $2",
                   {Number(number), Text(text)}) == 0;
  if (only_text && !force) {
    std::int64_t held =
        impl_->Count("SELECT count(*) FROM cawv.objects WHERE status_no = $1", {Number(number)});
    if (held > 0) {
      throw InUseError("status text " + Quoted(text) + " = " + std::to_string(number) +
                       " is held by " + std::to_string(held) +
                       (held == 1 ? " object" : " objects"));
    }
  }
  impl_->Run("DELETE FROM cawv.status_texts WHERE text = $1", {Text(text)},
             "cannot remove the status text");
  transaction.Commit();
}

std::int32_t ServerRepository::StatusNumber(std::string_view text) const {
  PgResult found = impl_->Run("SELECT number FROM cawv.status_texts WHERE text = $1", {Text(text)},
                              "cannot read the status texts");
  if (found.rows() == 0) throw RepositoryError("no status text " + Quoted(text));
  return static_cast<std::int32_t>(found.Int(0, 0));
}

std::vector<StatusText> ServerRepository::ListStatusTexts() const {
  PgResult list =
      impl_->Run("SELECT text, number FROM cawv.status_texts ORDER BY number, text COLLATE \"C\"",
                 {}, "cannot list the status texts");
  std::vector<StatusText> texts;
  for (int row = 0; row < list.rows(); ++row) {
    texts.push_back(StatusText{list.Text(row, 0), static_cast<std::int32_t>(list.Int(row, 1))});
  }
  return texts;
}

namespace {

// The tables of the layout, and which of them the tools role reads.
constexpr const char* kLayoutTables[] = {"settings",     "classes", "objects",
                                         "status_texts", "history", "removed_history"};
constexpr const char* kToolsRead[] = {"settings", "classes", "objects", "status_texts"};
constexpr const char* kTablePrivileges =
    "{SELECT,INSERT,UPDATE,DELETE,TRUNCATE,REFERENCES,TRIGGER}";
constexpr const char* kWritePrivileges = "{INSERT,UPDATE,DELETE,TRUNCATE}";
constexpr const char* kUpdateFunction = "cawv.update_objects(text, text, integer, integer)";

std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string text = "{";
  for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
  return text + "}";
}

}  // namespace

std::vector<CheckResult> ServerRepository::Check() const {
  const Impl& impl = *impl_;
  std::vector<CheckResult> results;
  auto run = [&](const char* sql, const std::vector<PgParam>& params) {
    return impl.Run(sql, params, "cannot check");
  };

  CheckResult schema{"schema", "cawv", {}};
  if (run("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = 'cawv'", {}).rows() == 0) {
    schema.findings.push_back("no schema cawv");
    results.push_back(std::move(schema));
    return results;
  }
  std::vector<std::string> tables(std::begin(kLayoutTables), std::end(kLayoutTables));
  PgResult missing =
      run("SELECT t FROM unnest($1::text[]) t WHERE to_regclass('cawv.' || t) IS NULL ORDER BY t",
          {ArrayLiteral(tables)});
  for (int i = 0; i < missing.rows(); ++i) {
    schema.findings.push_back("no table cawv." + missing.Text(i, 0));
  }
  bool tables_complete = missing.rows() == 0;
  results.push_back(std::move(schema));
  if (!tables_complete) return results;

  CheckResult version{"layout version", "", {}};
  int found = ServerSchemaVersion(impl.db());
  version.note = std::to_string(found);
  if (found == kServerSchemaVersion) {
    version.note += " (current)";
  } else {
    version.findings.push_back("version " + std::to_string(found) + ", where this tool makes " +
                               std::to_string(kServerSchemaVersion));
  }
  results.push_back(std::move(version));

  CheckResult role{"tools role", impl.tools_role, {}};
  PgResult stored = run("SELECT value FROM cawv.settings WHERE key = 'tools_role'", {});
  if (stored.rows() != 1 || stored.Text(0, 0) != impl.tools_role) {
    role.findings.push_back("the tools_role setting does not name " + impl.tools_role);
  }
  PgResult login = run("SELECT rolcanlogin FROM pg_catalog.pg_roles WHERE rolname = $1",
                       {Text(impl.tools_role)});
  bool role_exists = login.rows() == 1;
  if (!role_exists) {
    role.findings.push_back("no role " + impl.tools_role);
  } else if (login.Text(0, 0) == "t") {
    role.findings.push_back("role " + impl.tools_role + " may log in");
  }
  results.push_back(std::move(role));

  // The tools role reads what a sign-on and an update need and changes
  // objects only through cawv.update_objects; nothing more, nothing less.
  CheckResult rights{"rights of the tools role", "ok", {}};
  if (role_exists) {
    std::vector<std::string> read(std::begin(kToolsRead), std::end(kToolsRead));
    PgResult tables_wrong = run(
        "SELECT p, t, has_table_privilege($1, 'cawv.' || t, p) FROM unnest($2::text[]) t,"
        " unnest($3::text[]) p"
        " WHERE has_table_privilege($1, 'cawv.' || t, p) <> (p = 'SELECT' AND t = ANY($4::text[]))"
        " ORDER BY t, p",
        {Text(impl.tools_role), ArrayLiteral(tables), Text(kTablePrivileges), ArrayLiteral(read)});
    for (int i = 0; i < tables_wrong.rows(); ++i) {
      bool has = tables_wrong.Text(i, 2) == "t";
      rights.findings.push_back(impl.tools_role + (has ? " may " : " may not ") +
                                tables_wrong.Text(i, 0) + " cawv." + tables_wrong.Text(i, 1));
    }
    PgResult other =
        run("SELECT has_schema_privilege($1, 'cawv', 'USAGE'), has_schema_privilege($1, 'cawv',"
            " 'CREATE'), has_function_privilege($1, $2, 'EXECUTE'),"
            " (SELECT count(*) FROM pg_catalog.pg_proc f,"
            " aclexplode(coalesce(f.proacl, acldefault('f', f.proowner))) a"
            " WHERE f.oid = $2::regprocedure AND a.grantee = 0 AND a.privilege_type = 'EXECUTE'),"
            " (SELECT prosecdef FROM pg_catalog.pg_proc WHERE oid = $2::regprocedure)",
            {Text(impl.tools_role), Text(kUpdateFunction)});
    if (other.Text(0, 0) != "t") rights.findings.push_back(impl.tools_role + " may not USAGE cawv");
    if (other.Text(0, 1) == "t") rights.findings.push_back(impl.tools_role + " may CREATE in cawv");
    if (other.Text(0, 2) != "t") {
      rights.findings.push_back(impl.tools_role + " may not EXECUTE " + kUpdateFunction);
    }
    if (other.Int(0, 3) != 0) {
      rights.findings.push_back("everyone (PUBLIC) may EXECUTE " + std::string(kUpdateFunction));
    }
    if (other.Text(0, 4) != "t") {
      rights.findings.push_back(std::string(kUpdateFunction) + " is not SECURITY DEFINER");
    }
  }
  results.push_back(std::move(rights));

  // A tool user may hold no right of its own that changes the tables.
  CheckResult users{"rights of the users", "ok", {}};
  if (role_exists) {
    PgResult wrong =
        run("SELECT m.rolname, p, t FROM pg_catalog.pg_auth_members am"
            " JOIN pg_catalog.pg_roles r ON r.oid = am.roleid"
            " JOIN pg_catalog.pg_roles m ON m.oid = am.member,"
            " unnest($2::text[]) t, unnest($3::text[]) p"
            " WHERE r.rolname = $1 AND has_table_privilege(m.oid, ('cawv.' || t)::regclass, p)"
            " ORDER BY 1, 3, 2",
            {Text(impl.tools_role), ArrayLiteral(tables), Text(kWritePrivileges)});
    for (int i = 0; i < wrong.rows(); ++i) {
      users.findings.push_back("user " + Quoted(wrong.Text(i, 0)) + " may " + wrong.Text(i, 1) +
                               " cawv." + wrong.Text(i, 2));
    }
  }
  results.push_back(std::move(users));

  CheckResult names{"names", "ok", {}};
  std::string limits =
      "SELECT 'class ' || quote_literal(name) FROM cawv.classes WHERE octet_length(name) NOT"
      " BETWEEN 1 AND " +
      std::to_string(kMaxClassName) +
      " UNION ALL SELECT 'object ' || quote_literal(name) FROM cawv.objects"
      " WHERE octet_length(name) NOT BETWEEN 1 AND " +
      std::to_string(kMaxObjectName) +
      " UNION ALL SELECT 'status text ' || quote_literal(text) FROM cawv.status_texts"
      " WHERE octet_length(text) NOT BETWEEN 1 AND " +
      std::to_string(kMaxStatusText);
  PgResult bad_names = run(limits.c_str(), {});
  for (int i = 0; i < bad_names.rows(); ++i) {
    names.findings.push_back(bad_names.Text(i, 0) + ": outside the limits of its kind");
  }
  results.push_back(std::move(names));
  return results;
}

}  // namespace cawv
