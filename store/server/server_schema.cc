#include "server_schema.h"

#include <charconv>
#include <string>

#include "errors.h"
#include "pg_connection.h"
#include "pg_memory.h"
#include "store.h"

namespace cawv {
namespace {

// Times are kept as the local store keeps them, "YYYY-MM-DDTHH:MM:SSZ" in
// UTC, so that both kinds compare and show them alike.
constexpr const char* kTables = R"sql(
CREATE SCHEMA IF NOT EXISTS cawv;
CREATE TABLE cawv.settings (
  key   text PRIMARY KEY,
  value text NOT NULL
);
CREATE TABLE cawv.classes (
  id   bigserial PRIMARY KEY,
  name text NOT NULL UNIQUE
);
CREATE TABLE cawv.objects (
  id         bigserial PRIMARY KEY,
  class_id   bigint NOT NULL REFERENCES cawv.classes(id),
  name       text NOT NULL,
  severity   integer NOT NULL DEFAULT 0,
  status_no  integer NOT NULL DEFAULT 0,
  updated_by text NOT NULL DEFAULT '',
  updated_at text NOT NULL DEFAULT '',
  UNIQUE (class_id, name)
);
CREATE TABLE cawv.status_texts (
  text   text PRIMARY KEY,
  number integer NOT NULL
);
CREATE INDEX status_texts_by_number ON cawv.status_texts(number, text);
CREATE TABLE cawv.history (
  id              bigserial PRIMARY KEY,
  object_id       bigint NOT NULL REFERENCES cawv.objects(id),
  updated_at      text NOT NULL,
  updated_by      text NOT NULL,
  severity        integer NOT NULL,
  status_no       integer NOT NULL,
  severity_before integer,
  status_before   integer
);
CREATE INDEX history_of_object ON cawv.history(object_id, id);
CREATE INDEX history_by_time ON cawv.history(updated_at, id);
CREATE TABLE cawv.removed_history (
  id              bigserial PRIMARY KEY,
  class_name      text NOT NULL,
  object_name     text NOT NULL,
  updated_at      text NOT NULL,
  updated_by      text NOT NULL,
  severity        integer NOT NULL,
  status_no       integer NOT NULL,
  severity_before integer,
  status_before   integer
);
CREATE INDEX removed_history_of_object ON cawv.removed_history(class_name, object_name, id);
CREATE INDEX removed_history_by_time ON cawv.removed_history(updated_at, id);
)sql";

// Made with the tables, and made anew by the upgrade from version 1, which
// stamped the start of the caller's transaction; replacing it keeps the
// tools' right to call it.
constexpr const char* kUpdateObjects = R"sql(
-- The one way a tool user changes anything: the objects that the class and
-- the name (null: every object of the class) select get the new values, and
-- one history row each, with the user the server signed on and the
-- server's clock at the call, so that a client cannot forge either. The
-- clock is read when the call starts, not at the start of the transaction
-- (now()), which the caller may have opened long before. Raises CW010 for
-- an unknown class and CW011 when nothing is selected. A row that another
-- session holds is waited for 5000 ms, the busy timeout of local files
-- (kBusyTimeoutMs), then 55P03.
CREATE OR REPLACE FUNCTION cawv.update_objects(class_name text, object_name text,
                                               new_severity integer, new_status integer)
RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
  SET lock_timeout = 5000
AS $$
DECLARE
  found_class bigint;
  stamp text := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"');
  who text := session_user;
  touched integer;
BEGIN
  SELECT id INTO found_class FROM cawv.classes WHERE name = class_name;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no class "%"', class_name USING ERRCODE = 'CW010';
  END IF;
  WITH chosen AS (
    SELECT id, severity, status_no FROM cawv.objects
    WHERE class_id = found_class AND (object_name IS NULL OR name = object_name)
    ORDER BY id FOR UPDATE
  ), kept AS (
    INSERT INTO cawv.history (object_id, updated_at, updated_by, severity, status_no,
                              severity_before, status_before)
    SELECT id, stamp, who, coalesce(new_severity, severity), coalesce(new_status, status_no),
           severity, status_no FROM chosen
    RETURNING object_id
  )
  UPDATE cawv.objects o SET severity = coalesce(new_severity, o.severity),
         status_no = coalesce(new_status, o.status_no), updated_by = who, updated_at = stamp
  FROM kept WHERE o.id = kept.object_id;
  GET DIAGNOSTICS touched = ROW_COUNT;
  IF touched = 0 THEN
    RAISE EXCEPTION 'no object matches' USING ERRCODE = 'CW011';
  END IF;
  RETURN touched;
END
$$;
REVOKE ALL ON FUNCTION cawv.update_objects(text, text, integer, integer) FROM PUBLIC;
)sql";

static_assert(kBusyTimeoutMs == 5000, "cawv.update_objects waits kBusyTimeoutMs for a row");

[[noreturn]] void Fail(const std::string& what, const PgResult& result) {
  throw RepositoryError(what + ": " + result.message());
}

PgResult Run(PGconn* conn, const std::string& what, const char* sql,
             const std::vector<PgParam>& params = {}) {
  PgResult result = PgExec(conn, sql, params);
  if (!result.ok()) Fail(what, result);
  return result;
}

std::string Identifier(PGconn* conn, const std::string& name) {
  PgText quoted(PQescapeIdentifier(conn, name.data(), name.size()));
  if (quoted == nullptr) throw RepositoryError("cannot quote " + name);
  return quoted.get();
}

}  // namespace

int ServerSchemaVersion(PGconn* conn) {
  PgResult exists = Run(conn, "cannot read the repository's version",
                        "SELECT to_regclass('cawv.settings') IS NOT NULL");
  if (exists.Text(0, 0) != "t") return 0;
  PgResult version = Run(conn, "cannot read the repository's version",
                         "SELECT value FROM cawv.settings WHERE key = 'schema_version'");
  if (version.rows() != 1) return 0;
  std::string text = version.Text(0, 0);
  int number = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc()) throw RepositoryError("the repository's version is damaged");
  return number;
}

std::string ToolsRoleOf(PGconn* conn) {
  PgResult name = Run(conn, "cannot read the database name", "SELECT current_database()");
  return "cawv_tools_" + name.Text(0, 0);
}

std::string ViewersRoleOf(PGconn* conn) {
  PgResult name = Run(conn, "cannot read the database name", "SELECT current_database()");
  return "cawv_viewers_" + name.Text(0, 0);
}

namespace {

// The viewers role, made if missing, with its rights: it reads what the
// listings, a history and the counts need (the settings hold the layout's
// version and the tools role's name, no secret) and nothing else.
void MakeViewersRole(PGconn* conn) {
  std::string role = ViewersRoleOf(conn);
  PgResult known =
      Run(conn, "cannot read the roles", "SELECT 1 FROM pg_roles WHERE rolname = $1", {role});
  std::string quoted = Identifier(conn, role);
  if (known.rows() == 0) {
    Run(conn, "cannot create the role of the viewers",
        ("CREATE ROLE " + quoted + " NOLOGIN").c_str());
  }
  std::string grants = "GRANT USAGE ON SCHEMA cawv TO " + quoted +
                       "; GRANT SELECT ON cawv.settings, cawv.classes, cawv.objects,"
                       " cawv.status_texts, cawv.history, cawv.removed_history TO " +
                       quoted + ";";
  Run(conn, "cannot grant the viewers their rights", grants.c_str());
}

// Names in byte order, as every listing sorts them: the unique keys sort
// in the database's collation, which a page of a listing ordered by bytes
// cannot walk. Older code ignores them; made with the tables, and by
// --adopt and an upgrade for a repository made before them.
constexpr const char* kByteOrderIndexes = R"sql(
CREATE INDEX IF NOT EXISTS classes_by_name_bytes ON cawv.classes (name COLLATE "C");
CREATE INDEX IF NOT EXISTS objects_by_name_bytes ON cawv.objects (class_id, name COLLATE "C");
)sql";

}  // namespace

void CreateOrUpgradeServerSchema(PGconn* conn, bool adopt) {
  Run(conn, "cannot begin", "BEGIN");
  try {
    // One creator at a time; a second one then finds the layout made.
    Run(conn, "cannot lock", "SELECT pg_advisory_xact_lock(hashtext('cawv schema'))");
    int version = ServerSchemaVersion(conn);
    if (version > kServerSchemaVersion) {
      throw RepositoryError("the database holds a repository of version " +
                            std::to_string(version) + ", newer than this tool knows (" +
                            std::to_string(kServerSchemaVersion) + ")");
    }
    std::string role = ToolsRoleOf(conn);
    // Found under the lock, so that two creators never both take one.
    if (version != 0 && !adopt) {
      PgResult database = Run(conn, "cannot read the database name", "SELECT current_database()");
      throw RepositoryError("the database \"" + database.Text(0, 0) +
                            "\" already holds a repository (layout version " +
                            std::to_string(version) + ", tools role " + role +
                            "); --adopt uses it");
    }
    std::string quoted = Identifier(conn, role);
    if (version == 0) {
      Run(conn, "cannot create the tables", kTables);
      Run(conn, "cannot create cawv.update_objects", kUpdateObjects);
      PgResult known =
          Run(conn, "cannot read the roles", "SELECT 1 FROM pg_roles WHERE rolname = $1", {role});
      if (known.rows() == 0) {
        Run(conn, "cannot create the role of the tools",
            ("CREATE ROLE " + quoted + " NOLOGIN").c_str());
      }
      // Tool users read what a sign-on and an update need (the settings
      // hold the layout's version and no secret), and change objects only
      // through cawv.update_objects.
      std::string grants =
          "GRANT USAGE ON SCHEMA cawv TO " + quoted +
          "; GRANT SELECT ON cawv.settings, cawv.classes, cawv.objects, cawv.status_texts TO " +
          quoted +
          "; GRANT EXECUTE ON FUNCTION cawv.update_objects(text, text, integer,"
          " integer) TO " +
          quoted + ";";
      Run(conn, "cannot grant the tools their rights", grants.c_str());
      Run(conn, "cannot store the settings",
          "INSERT INTO cawv.settings (key, value) VALUES ('schema_version', $1), ('tools_role', "
          "$2)",
          {std::to_string(kServerSchemaVersion), role});
    } else if (version < kServerSchemaVersion) {
      // From version 1: updates are stamped with the time of the call.
      Run(conn, "cannot upgrade cawv.update_objects", kUpdateObjects);
      Run(conn, "cannot store the settings",
          "UPDATE cawv.settings SET value = $1 WHERE key = 'schema_version'",
          {std::to_string(kServerSchemaVersion)});
    }
    MakeViewersRole(conn);
    Run(conn, "cannot create the indexes", kByteOrderIndexes);
    Run(conn, "cannot commit", "COMMIT");
  } catch (...) {
    PgExec(conn, "ROLLBACK");
    throw;
  }
}

}  // namespace cawv
