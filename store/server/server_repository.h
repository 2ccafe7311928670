// Administration of server repositories: a descriptor in the repository
// directory, <name>.server, and the repository itself in a PostgreSQL
// database. The admin signs on as a role of the server that owns the
// repository's schema (or a superuser); the tools' users are login roles of
// the server, members of the repository's tools role. What every SQL store
// does alike is SqlAdminStore's; this adds the descriptor, the roles and
// their rights, and the checks.
#ifndef CAWV_STORE_SERVER_SERVER_REPOSITORY_H_
#define CAWV_STORE_SERVER_SERVER_REPOSITORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin_store.h"
#include "admin_types.h"
#include "glob_regex.h"
#include "sql_admin_store.h"

namespace cawv {

class PgSession;

class ServerRepository : public SqlAdminStore {
 public:
  // Makes the repository's tables in the database that `conninfo` names
  // (or, with `adopt`, takes those already there) and then writes the
  // descriptor (0600); fails if a repository of that name exists, leaving
  // no descriptor then. A connection string that could hand a password to
  // a server that has not proven who it is is refused before connecting,
  // unless `insecure_transport`.
  static ServerRepository Create(const std::string& home, std::string_view name,
                                 const std::string& conninfo, const AdminSignOn& sign_on,
                                 const ServerCreateOptions& options = {});
  // Reads the descriptor, which must pass the checks of trust.h and
  // CheckTransport, and signs on; a database of an older layout is
  // upgraded, one of a newer layout refused with nothing changed.
  // With `for_reading`, only read: the layout is never upgraded, every
  // transaction is read-only, and every change is refused first.
  static ServerRepository Open(const std::string& home, std::string_view name,
                               const AdminSignOn& sign_on, bool for_reading = false);

  ServerRepository(ServerRepository&&) noexcept;
  ServerRepository& operator=(ServerRepository&&) noexcept;
  ~ServerRepository() override;

  // The server decides what this role may do; nothing to check first,
  // unless it was opened for reading.
  void RequireWritable() const override;

  RepositoryInfo Info() const override;
  // Refused: the server's own tools back up a database.
  void Backup(const std::string& path) const override;
  // Refused: the server hashes the passwords (SCRAM), at its own cost.
  void SetCost(const PasswordCost& cost) override;
  double last_hash_seconds() const override { return 0; }

  void RequireUser(std::string_view user_id) const override;
  // A login role, member of the tools role, whose password is set from a
  // SCRAM verifier made here: the password never reaches the server.
  void AddUser(std::string_view user_id, std::string_view password) override;
  // The role goes; the history keeps its name.
  void RemoveUser(std::string_view user_id) override;
  void SetPassword(std::string_view user_id, std::string_view password) override;
  std::vector<std::string> ListUsers() const override;

  std::vector<CheckResult> Check() const override;

 protected:
  // Recorded as a tool's update is, by cawv.update_objects: with the role
  // the server signed on and the server's clock; `by` is not used.
  void WriteObject(std::int64_t id, std::string_view class_name, std::string_view object_name,
                   std::optional<std::int32_t> severity, std::optional<std::int32_t> status_no,
                   std::string_view by) override;

 private:
  const PgSession& pg() const;
  const std::string& tools_role() const;

  struct Impl;
  ServerRepository(std::unique_ptr<PgSession> session, std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cawv

#endif  // CAWV_STORE_SERVER_SERVER_REPOSITORY_H_
