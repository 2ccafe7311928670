// Whether a server repository is sound (cawvadmin check): its schema, its
// layout, the tools role and the rights of it and of its members.
#include <iterator>
#include <string>
#include <vector>

#include "admin_rules.h"
#include "names.h"
#include "pg_session.h"
#include "server_repository.h"
#include "server_schema.h"

namespace cawv {
namespace {

// The tables of the layout, and which of them the tools role reads.
constexpr const char* kLayoutTables[] = {"settings",     "classes", "objects",
                                         "status_texts", "history", "removed_history"};
// history and removed_history are left out on purpose: a SELECT that the tools role holds on
// either is reported as one right too many.
constexpr const char* kToolsRead[] = {"settings", "classes", "objects", "status_texts"};
// Array literals, unnested by the queries into one row per privilege; the names are those that
// has_table_privilege takes.
constexpr const char* kTablePrivileges =
    "{SELECT,INSERT,UPDATE,DELETE,TRUNCATE,REFERENCES,TRIGGER}";
// SELECT is left out, since a member may inherit it from the tools role and would be reported for
// a right it is meant to have.
constexpr const char* kWritePrivileges = "{INSERT,UPDATE,DELETE,TRUNCATE}";
// Spelled with its argument types, because has_function_privilege and the cast to regprocedure
// find a function by its full signature. A change of the function's parameters has to be made here
// too, or the look-up raises an error and the check throws.
constexpr const char* kUpdateFunction = "cawv.update_objects(text, text, integer, integer)";

// Joins the items as a PostgreSQL array literal: "settings" and "classes" give {settings,classes},
// no items give {}. Nothing is quoted or escaped, so it fits only plain names like the table lists
// above, not names that hold commas, braces, quotes or spaces.
std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string text = "{";
  for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
  return text + "}";
}

}  // namespace

// Builds one CheckResult per topic and adds a finding for each departure from what is expected, so
// one run shows them together. It stops early only when the schema or a table is missing, as the
// later queries name those tables and would raise errors.
std::vector<CheckResult> ServerRepository::Check() const {
  const PgSession& session = pg();
  const std::string& role_name = tools_role();
  std::vector<CheckResult> results;
  // A query that fails throws out of Check, and the results gathered so far are lost; only an
  // answer that was read becomes a finding.
  auto run = [&](const char* sql, const std::vector<PgParam>& params) {
    return session.Run(sql, params, "cannot check");
  };

  CheckResult schema{"schema", "cawv", {}};
  if (run("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = 'cawv'", {}).rows() == 0) {
    schema.findings.push_back("no schema cawv");
    results.push_back(std::move(schema));
    return results;
  }
  std::vector<std::string> tables(std::begin(kLayoutTables), std::end(kLayoutTables));
  // to_regclass answers NULL for an unknown table where a cast to regclass would raise an error,
  // so one query lists every missing table.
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
  // A mismatch is reported and the check goes on. An older layout can turn up here when the
  // repository was opened for reading, as Open then leaves it without an upgrade.
  int found = ServerSchemaVersion(session.db());
  version.note = std::to_string(found);
  if (found == kServerSchemaVersion) {
    version.note += " (current)";
  } else {
    version.findings.push_back("version " + std::to_string(found) + ", where this tool makes " +
                               std::to_string(kServerSchemaVersion));
  }
  results.push_back(std::move(version));

  CheckResult role{"tools role", role_name, {}};
  PgResult stored = run("SELECT value FROM cawv.settings WHERE key = 'tools_role'", {});
  // The row count is tested first, so that no value is read from an empty result.
  if (stored.rows() != 1 || stored.Text(0, 0) != role_name) {
    role.findings.push_back("the tools_role setting does not name " + role_name);
  }
  PgResult login =
      run("SELECT rolcanlogin FROM pg_catalog.pg_roles WHERE rolname = $1", {role_name});
  // Guards the rights queries below: the has_..._privilege functions raise an error for a role
  // that does not exist.
  bool role_exists = login.rows() == 1;
  if (!role_exists) {
    role.findings.push_back("no role " + role_name);
  } else if (login.Text(0, 0) == "t") {
    role.findings.push_back("role " + role_name + " may log in");
  }
  results.push_back(std::move(role));

  // The tools role reads what a sign-on and an update need and changes
  // objects only through cawv.update_objects; nothing more, nothing less.
  CheckResult rights{"rights of the tools role", "ok", {}};
  if (role_exists) {
    std::vector<std::string> read(std::begin(kToolsRead), std::end(kToolsRead));
    // Compares the right held with the right expected, and returns a row only where they differ,
    // in either direction. SELECT on history held: true <> false, reported as "may SELECT". SELECT
    // on objects lacking: false <> true, "may not SELECT". UPDATE on settings lacking: false <>
    // false, no row.
    PgResult tables_wrong = run(
        "SELECT p, t, has_table_privilege($1, 'cawv.' || t, p) FROM unnest($2::text[]) t,"
        " unnest($3::text[]) p"
        " WHERE has_table_privilege($1, 'cawv.' || t, p) <> (p = 'SELECT' AND t = ANY($4::text[]))"
        " ORDER BY t, p",
        {role_name, ArrayLiteral(tables), std::string(kTablePrivileges), ArrayLiteral(read)});
    for (int i = 0; i < tables_wrong.rows(); ++i) {
      bool has = tables_wrong.Text(i, 2) == "t";
      rights.findings.push_back(role_name + (has ? " may " : " may not ") +
                                tables_wrong.Text(i, 0) + " cawv." + tables_wrong.Text(i, 1));
    }
    // A function whose rights were never changed has a null proacl, which stands for the defaults,
    // and these let PUBLIC execute it; acldefault spells them out so that they are counted too.
    // Grantee 0 is PUBLIC.
    PgResult other =
        run("SELECT has_schema_privilege($1, 'cawv', 'USAGE'), has_schema_privilege($1, 'cawv',"
            " 'CREATE'), has_function_privilege($1, $2, 'EXECUTE'),"
            " (SELECT count(*) FROM pg_catalog.pg_proc f,"
            " aclexplode(coalesce(f.proacl, acldefault('f', f.proowner))) a"
            " WHERE f.oid = $2::regprocedure AND a.grantee = 0 AND a.privilege_type = 'EXECUTE'),"
            " (SELECT prosecdef FROM pg_catalog.pg_proc WHERE oid = $2::regprocedure)",
            {role_name, std::string(kUpdateFunction)});
    if (other.Text(0, 0) != "t") rights.findings.push_back(role_name + " may not USAGE cawv");
    if (other.Text(0, 1) == "t") rights.findings.push_back(role_name + " may CREATE in cawv");
    if (other.Text(0, 2) != "t") {
      rights.findings.push_back(role_name + " may not EXECUTE " + kUpdateFunction);
    }
    if (other.Int(0, 3) != 0) {
      rights.findings.push_back("everyone (PUBLIC) may EXECUTE " + std::string(kUpdateFunction));
    }
    // The role has no write right on the tables, so its updates work only if the function runs
    // with its owner's rights.
    if (other.Text(0, 4) != "t") {
      rights.findings.push_back(std::string(kUpdateFunction) + " is not SECURITY DEFINER");
    }
  }
  results.push_back(std::move(rights));

  // A tool user may hold no right of its own that changes the tables.
  CheckResult users{"rights of the users", "ok", {}};
  if (role_exists) {
    // Takes direct members of the tools role. has_table_privilege also counts inherited rights, so
    // a write right given to the tools role shows up again for members that inherit it, and a
    // superuser among them is listed with every privilege on every table.
    PgResult wrong =
        run("SELECT m.rolname, p, t FROM pg_catalog.pg_auth_members am"
            " JOIN pg_catalog.pg_roles r ON r.oid = am.roleid"
            " JOIN pg_catalog.pg_roles m ON m.oid = am.member,"
            " unnest($2::text[]) t, unnest($3::text[]) p"
            " WHERE r.rolname = $1 AND has_table_privilege(m.oid, ('cawv.' || t)::regclass, p)"
            " ORDER BY 1, 3, 2",
            {role_name, ArrayLiteral(tables), std::string(kWritePrivileges)});
    for (int i = 0; i < wrong.rows(); ++i) {
      users.findings.push_back("user " + Quoted(wrong.Text(i, 0)) + " may " + wrong.Text(i, 1) +
                               " cawv." + wrong.Text(i, 2));
    }
  }
  results.push_back(std::move(users));

  // The viewers role reads every table but the users' (none here: they are
  // the server's roles) and changes nothing.
  std::string viewers_name = ViewersRoleOf(session.db());
  CheckResult viewers{"viewers role", viewers_name, {}};
  PgResult viewers_login =
      run("SELECT rolcanlogin FROM pg_catalog.pg_roles WHERE rolname = $1", {viewers_name});
  bool viewers_exist = viewers_login.rows() == 1;
  if (!viewers_exist) {
    viewers.findings.push_back("no role " + viewers_name +
                               " (cawvadmin create --server --adopt makes it)");
  } else if (viewers_login.Text(0, 0) == "t") {
    viewers.findings.push_back("role " + viewers_name + " may log in");
  }
  results.push_back(std::move(viewers));

  CheckResult viewer_rights{"rights of the viewers role", "ok", {}};
  if (viewers_exist) {
    // Unlike the tools role, viewers are expected to read all the tables, both history tables
    // included: a missing SELECT on history is a finding here.
    PgResult tables_wrong =
        run("SELECT p, t, has_table_privilege($1, 'cawv.' || t, p) FROM unnest($2::text[]) t,"
            " unnest($3::text[]) p WHERE has_table_privilege($1, 'cawv.' || t, p) <> (p = 'SELECT')"
            " ORDER BY t, p",
            {viewers_name, ArrayLiteral(tables), std::string(kTablePrivileges)});
    for (int i = 0; i < tables_wrong.rows(); ++i) {
      bool has = tables_wrong.Text(i, 2) == "t";
      viewer_rights.findings.push_back(viewers_name + (has ? " may " : " may not ") +
                                       tables_wrong.Text(i, 0) + " cawv." +
                                       tables_wrong.Text(i, 1));
    }
    PgResult other =
        run("SELECT has_schema_privilege($1, 'cawv', 'USAGE'), has_schema_privilege($1, 'cawv',"
            " 'CREATE'), has_function_privilege($1, $2, 'EXECUTE')",
            {viewers_name, std::string(kUpdateFunction)});
    if (other.Text(0, 0) != "t") {
      viewer_rights.findings.push_back(viewers_name + " may not USAGE cawv");
    }
    if (other.Text(0, 1) == "t")
      viewer_rights.findings.push_back(viewers_name + " may CREATE in cawv");
    // EXECUTE would let a viewer change objects through the function without any write right on
    // the tables. A grant to PUBLIC counts as the role's own, so it is reported here as well as
    // under the tools role.
    if (other.Text(0, 2) == "t") {
      viewer_rights.findings.push_back(viewers_name + " may EXECUTE " + kUpdateFunction);
    }
  }
  results.push_back(std::move(viewer_rights));

  CheckResult names{"names", "ok", {}};
  // Lengths are measured in bytes, not characters: three letters of two bytes each count as 6.
  // BETWEEN includes both ends, so an empty name (0) is a finding and one of exactly the maximum
  // is not. Each row carries its kind and the quoted name, ready for the message.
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
    names.findings.push_back(OutsideLimits(bad_names.Text(i, 0)));
  }
  results.push_back(std::move(names));
  return results;
}

}  // namespace cawv
