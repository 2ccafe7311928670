// What a tool sees through the client library, the same for a local file
// and a server repository: one suite, run against each kind.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "admin_store.h"
#include "api_test_fixture.h"
#include "descriptor.h"
#include "pg_connection.h"
#include "pg_store.h"
#include "server_schema.h"
#include "sqlite_peek.h"
#include "support/fake_servers.h"
#include "support/pg_test_server.h"

namespace cawv::test {
namespace {

enum class Kind { kLocal, kServer };

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kLocal ? "Local" : "Server";
}

// What a test reads back of one object, past the code under test.
struct Stored {
  std::int32_t severity = 0;
  std::int32_t status_no = 0;
  std::string updated_by;
  int history_rows = 0;
  std::string last_history_by;
};

class BothKindsTest : public ApiTest, public testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (GetParam() == Kind::kServer) {
      PgTestServer::FindForTest(&server_);
      if (!server_) return;
      // Databases and roles of their own, as tests run side by side.
      static std::atomic<int> counter{0};
      suffix_ = std::to_string(getpid()) + "_" + std::to_string(counter++);
      database_ = "kinds_" + suffix_;
      user_ = "alice_" + suffix_;
      ASSERT_EQ(server_->CreateDatabase(database_), "");
    }
    MakeDemoOfKind();
  }

  void TearDown() override {
    if (saved_pguser_ && saved_pguser_->empty()) unsetenv("PGUSER");
    if (saved_pguser_ && !saved_pguser_->empty()) setenv("PGUSER", saved_pguser_->c_str(), 1);
    ApiTest::TearDown();
    if (server_ && !database_.empty()) {
      server_->DropDatabase(database_);
      server_->AdminExec("DROP ROLE IF EXISTS " + user_);
      server_->AdminExec("DROP ROLE IF EXISTS \"cawv_tools_" + database_ + "\"");
      server_->AdminExec("DROP ROLE IF EXISTS viewer_" + suffix_);
      server_->AdminExec("DROP ROLE IF EXISTS \"cawv_viewers_" + database_ + "\"");
    }
  }

  bool server() const { return GetParam() == Kind::kServer; }
  const char* user() const { return server() ? user_.c_str() : "alice"; }

  // The demonstration repository of ApiTest::MakeDemo, of this kind.
  void MakeDemoOfKind() {
    if (!server()) {
      MakeDemo();
      return;
    }
    PgConn admin = server_->ConnectAsAdmin(database_);
    ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK);
    CreateOrUpgradeServerSchema(admin.get());
    std::string role = "cawv_tools_" + database_;
    Admin("CREATE ROLE " + user_ + " LOGIN PASSWORD 'secret' IN ROLE \"" + role + "\"");
    Admin(
        "INSERT INTO cawv.classes (name) VALUES ('Host'), ('Disk');"
        "INSERT INTO cawv.objects (class_id, name) SELECT c.id, n FROM cawv.classes c,"
        " unnest(ARRAY['host1', 'host2', 'host3']) n WHERE c.name = 'Host';"
        "INSERT INTO cawv.objects (class_id, name) SELECT id, 'host1' FROM cawv.classes"
        " WHERE name = 'Disk';"
        "INSERT INTO cawv.status_texts VALUES ('Running', 3), ('Stopped', 7), ('Up', 3);");
    WriteDescriptor(server_->ConnInfo(true, database_));
  }

  void WriteDescriptor(const std::string& conninfo, int statement_timeout_ms = 30000,
                       int connect_timeout_s = 2) {
    ServerDescriptor descriptor;
    descriptor.conninfo = conninfo;
    descriptor.connect_timeout_s = connect_timeout_s;
    descriptor.statement_timeout_ms = statement_timeout_ms;
    mkdir(Home().c_str(), 0700);
    std::string path = DescriptorPath(Home(), "demo");
    std::ofstream(path) << DescriptorText(descriptor);
    chmod(path.c_str(), 0600);
  }

  void Admin(const std::string& sql) { ASSERT_EQ(server_->AdminExec(sql, database_), ""); }

  // One value as the superuser sees it.
  std::string AdminValue(const std::string& sql) {
    PgConn admin = server_->ConnectAsAdmin(database_);
    PGresult* result = PQexec(admin.get(), sql.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                            ? PQgetvalue(result, 0, 0)
                            : "(none)";
    PQclear(result);
    return value;
  }

  Stored Read(const std::string& class_name, const std::string& name) {
    Stored stored;
    if (!server()) {
      LocalRepository repo = LocalRepository::Open(RepositoryHome(), "demo");
      ObjectInfo object = repo.GetObject(class_name, name);
      std::vector<HistoryEntry> history = repo.History(class_name, name);
      stored = {object.severity, object.status_no, object.updated_by,
                static_cast<int>(history.size()), history.empty() ? "" : history.back().by};
      return stored;
    }
    std::string of =
        "FROM cawv.objects o JOIN cawv.classes c ON c.id = o.class_id WHERE c.name = '" +
        class_name + "' AND o.name = '" + name + "'";
    stored.severity = std::stoi(AdminValue("SELECT o.severity " + of));
    stored.status_no = std::stoi(AdminValue("SELECT o.status_no " + of));
    stored.updated_by = AdminValue("SELECT o.updated_by " + of);
    stored.history_rows = std::stoi(
        AdminValue("SELECT count(*) FROM cawv.history WHERE object_id = (SELECT o.id " + of + ")"));
    stored.last_history_by =
        AdminValue("SELECT updated_by FROM cawv.history WHERE object_id = (SELECT o.id " + of +
                   ") ORDER BY id DESC LIMIT 1");
    return stored;
  }

  std::string NativeText(TNGWV_HANDLE repository, std::int32_t* number = nullptr) {
    char text[256];
    std::int32_t got = 0;
    EXPECT_EQ(TNGWV_Repository_GetNativeError(repository, text, sizeof text, &got), CAWV_OK);
    if (number != nullptr) *number = got;
    return text;
  }

  // The admin side of "demo", as cawvadmin opens it; on a server the
  // admin signs on as the cluster's superuser.
  std::unique_ptr<AdminStore> OpenAdmin() {
    if (!server()) return OpenAdminStore(Home(), "demo");
    // The admin's user is libpq's own choice, as it is for cawvadmin.
    if (!saved_pguser_) {
      const char* pguser = getenv("PGUSER");
      saved_pguser_ = pguser == nullptr ? "" : pguser;
      setenv("PGUSER", server_->admin_user().c_str(), 1);
    }
    AdminSignOn sign_on;
    sign_on.password = server_->admin_password();
    return OpenAdminStore(Home(), "demo", sign_on);
  }

  // The same for reading only.
  std::unique_ptr<AdminStore> OpenForReading() {
    if (!server()) return OpenAdminStoreForReading(Home(), "demo");
    OpenAdmin().reset();  // sets PGUSER
    AdminSignOn sign_on;
    sign_on.password = server_->admin_password();
    return OpenAdminStoreForReading(Home(), "demo", sign_on);
  }

  std::int32_t Connect(TNGWV_HANDLE kernel, const char* user, const char* password,
                       TNGWV_HANDLE* repository) {
    return TNGWV_Repository_ConnectAndSignOn(kernel, "demo", repository, user, password);
  }

  std::optional<PgTestServer> server_;
  std::string suffix_;
  std::string database_;
  std::string user_;
  std::optional<std::string> saved_pguser_;  // PGUSER before OpenAdmin set it
};

TEST_P(BothKindsTest, SignsOnWithTheRightPasswordOnly) {
  if (HasFatalFailure() || IsSkipped()) return;
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  TNGWV_HANDLE repository = 0;
  EXPECT_EQ(Connect(kernel, user(), "secret", &repository), CAWV_OK);
  EXPECT_NE(repository, 0u);
  struct Case {
    const char* name;
    std::string user;
    const char* password;
  };
  const Case cases[] = {
      {"wrong password", user(), "wrong"},
      {"unknown user", std::string(user()) + "x", "secret"},
      {"password in another case", user(), "SECRET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNGWV_HANDLE refused = 0;
    EXPECT_EQ(Connect(kernel, c.user.c_str(), c.password, &refused), CAWV_E_SIGN_ON);
    EXPECT_EQ(refused, 0u);
  }
}

TEST_P(BothKindsTest, AnUpdateIsKeptWithItsHistoryRow) {
  if (HasFatalFailure() || IsSkipped()) return;
  Session session = SignOn("demo", user());
  std::int32_t count = 0;
  ASSERT_EQ(Update(session.repository, "Host", "host1", 5, 3, &count), CAWV_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(Update(session.repository, "Host", "host1", std::nullopt, 7, &count), CAWV_OK);
  Stored host1 = Read("Host", "host1");
  EXPECT_EQ(host1.severity, 5);
  EXPECT_EQ(host1.status_no, 7);
  EXPECT_EQ(host1.updated_by, user());
  EXPECT_EQ(host1.history_rows, 2);
  EXPECT_EQ(host1.last_history_by, user());
  // The whole class at once: every object, one history row each.
  ASSERT_EQ(Update(session.repository, "Host", nullptr, 2, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Read("Host", "host3").history_rows, 1);
  EXPECT_EQ(Read("Disk", "host1").history_rows, 0);
  std::int32_t number = 0;
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Stopped", &number, 1), CAWV_OK);
  EXPECT_EQ(number, 7);
}

TEST_P(BothKindsTest, RefusesWhatIsNotThere) {
  if (HasFatalFailure() || IsSkipped()) return;
  Session session = SignOn("demo", user());
  std::int32_t count = 42;
  EXPECT_EQ(Update(session.repository, "Host", "nohost", 5, std::nullopt, &count), CAWV_E_NO_MATCH);
  EXPECT_EQ(Update(session.repository, "Printer", "host1", 5, std::nullopt, &count),
            CAWV_E_UNKNOWN_CLASS);
  EXPECT_EQ(count, 42);
  std::int32_t number = 0;
  EXPECT_EQ(TNGWV_StatusText_GetStatusNumber(session.repository, "Gone", &number, 1),
            CAWV_E_UNKNOWN_STATUS_TEXT);
  EXPECT_EQ(Read("Host", "host1").history_rows, 0);
}

// Another session holds what the update needs for longer than the busy
// timeout: 29 with the engine's reason, then success once it lets go.
TEST_P(BothKindsTest, AHeldLockGivesBusyUntilReleased) {
  if (HasFatalFailure() || IsSkipped()) return;
  Session session = SignOn("demo", user());
  std::optional<RawConnection> file;
  PgConn holder;
  if (server()) {
    holder = server_->ConnectAsAdmin(database_);
    PQclear(PQexec(holder.get(), "BEGIN"));
    PGresult* held =
        PQexec(holder.get(), "SELECT 1 FROM cawv.objects WHERE name = 'host1' FOR UPDATE");
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
    PQclear(held);
  } else {
    file.emplace(DatabasePath());
    ASSERT_EQ(file->Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  }
  std::int32_t count = 42;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_BUSY);
  EXPECT_EQ(count, 42);
  std::int32_t number = 0;
  std::string text = NativeText(session.repository, &number);
  if (server()) {
    EXPECT_EQ(text.rfind("SQLSTATE 55P03: ", 0), 0u) << text;
  } else {
    EXPECT_EQ(text, "database is locked");
  }
  EXPECT_NE(number, 0);

  if (server()) {
    PQclear(PQexec(holder.get(), "ROLLBACK"));
  } else {
    ASSERT_EQ(file->Exec("ROLLBACK"), SQLITE_OK);
  }
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_OK);
  EXPECT_EQ(Read("Host", "host1").history_rows, 1);
}

// Every listing of the admin side hands its rows over as it reads them,
// in the order of the listing: objects by class and name (more than one
// batch of a server's cursor), history oldest first, changes newest first.
TEST_P(BothKindsTest, AdminListingsHandEachRowToTheVisitorInOrder) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<AdminStore> store = OpenAdmin();
  {
    std::unique_ptr<AdminStore::Import> import = store->StartImport(true);
    for (int i = 0; i < 2500; ++i) {
      std::string name = "n" + std::to_string(100000 + i);
      import->Add(ObjectRecord{"Bulk", name, i % 5, 0});
    }
    import->Commit();
  }
  std::vector<std::string> seen;
  store->VisitObjects({}, [&seen](const ObjectInfo& object) {
    seen.push_back(object.class_name + "/" + object.name);
  });
  ASSERT_EQ(seen.size(), 2504u);
  EXPECT_EQ(seen[0], "Bulk/n100000");
  EXPECT_EQ(seen[2499], "Bulk/n102499");
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2500, seen.end()),
            (std::vector<std::string>{"Disk/host1", "Host/host1", "Host/host2", "Host/host3"}));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  ObjectFilter severe;
  severe.class_name = "Bulk";
  severe.severities = {4};
  int severe_count = 0;
  store->VisitObjects(severe, [&](const ObjectInfo& object) {
    EXPECT_EQ(object.severity, 4) << object.name;
    ++severe_count;
  });
  EXPECT_EQ(severe_count, 500);

  for (std::int32_t severity : {1, 2, 3}) store->SetObject("Host", "host2", severity, {}, "op");
  std::vector<std::int32_t> history;
  store->VisitHistory("Host", "host2",
                      [&history](const HistoryEntry& entry) { history.push_back(entry.severity); });
  EXPECT_EQ(history, (std::vector<std::int32_t>{1, 2, 3}));
  ChangeFilter latest;
  latest.limit = 2;
  std::vector<std::string> changes;
  store->VisitChanges(latest, [&changes](const ChangeEntry& change) {
    changes.push_back(change.object_name + ":" + std::to_string(*change.severity_before) + ">" +
                      std::to_string(change.severity));
  });
  EXPECT_EQ(changes, (std::vector<std::string>{"host2:2>3", "host2:1>2"}));
}

// A visitor that throws stops the listing with its own exception and
// leaves nothing open: the next change is committed where another
// connection sees it, and the next listing starts afresh.
TEST_P(BothKindsTest, AVisitorsExceptionLeavesTheStoreUsable) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<AdminStore> store = OpenAdmin();
  store->SetObject("Host", "host1", 4, {}, "op");
  struct Stop {};
  const std::vector<std::pair<const char*, std::function<void()>>> listings = {
      {"objects", [&] { store->VisitObjects({}, [](const ObjectInfo&) { throw Stop{}; }); }},
      {"history",
       [&] { store->VisitHistory("Host", "host1", [](const HistoryEntry&) { throw Stop{}; }); }},
      {"changes", [&] { store->VisitChanges({}, [](const ChangeEntry&) { throw Stop{}; }); }},
  };
  int round = 0;
  for (const auto& [name, listing] : listings) {
    SCOPED_TRACE(name);
    EXPECT_THROW(listing(), Stop);
    std::string added = "After" + std::to_string(round++);
    ASSERT_NO_THROW(store->AddClass(added));
    std::vector<std::string> classes = OpenAdmin()->ListClasses();
    EXPECT_NE(std::find(classes.begin(), classes.end(), added), classes.end());
    int objects = 0;
    store->VisitObjects({}, [&objects](const ObjectInfo&) { ++objects; });
    EXPECT_EQ(objects, 4);
  }
}

// Every order, both ways, of every object and of one class: the pages of
// a listing, each begun after the last object of the one before, join up
// to the whole listing, which is in the order asked for.
TEST_P(BothKindsTest, PagesOfEveryOrderJoinUpToTheWholeListing) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<AdminStore> store = OpenAdmin();
  store->AddClass("Apps");
  for (const char* name : {"web", "db", "cache", "queue"}) store->AddObject("Apps", name, 2, 0);
  store->SetObject("Host", "host2", 5, {}, "op");
  store->SetObject("Apps", "db", 1, {}, "op");
  store->SetObject("Disk", "host1", 2, {}, "op");
  auto key = [](const ObjectInfo& o, ObjectOrder order) {
    return order == ObjectOrder::kSeverity  ? std::to_string(o.severity + 100)
           : order == ObjectOrder::kUpdated ? o.updated_at
                                            : std::string();
  };
  for (ObjectOrder order : {ObjectOrder::kName, ObjectOrder::kSeverity, ObjectOrder::kUpdated}) {
    for (bool descending : {false, true}) {
      for (std::optional<std::string> class_name : {std::optional<std::string>(), {"Apps"}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(order)) + (descending ? " desc " : " asc ") +
                     class_name.value_or("all"));
        ObjectFilter filter;
        filter.order = order;
        filter.descending = descending;
        filter.class_name = class_name;
        std::vector<ObjectInfo> whole = store->ListObjects(filter);
        ASSERT_EQ(whole.size(), class_name ? 4u : 8u);
        std::vector<ObjectInfo> sorted = whole;
        std::sort(sorted.begin(), sorted.end(), [&](const ObjectInfo& a, const ObjectInfo& b) {
          std::string ka = key(a, order), kb = key(b, order);
          if (ka != kb) return descending ? ka > kb : ka < kb;
          bool reversed = descending && order == ObjectOrder::kName;
          auto pa = std::tie(a.class_name, a.name), pb = std::tie(b.class_name, b.name);
          return reversed ? pa > pb : pa < pb;
        });
        auto names = [](const std::vector<ObjectInfo>& objects) {
          std::vector<std::string> text;
          for (const ObjectInfo& o : objects) text.push_back(o.class_name + "/" + o.name);
          return text;
        };
        EXPECT_EQ(names(whole), names(sorted));
        std::vector<ObjectInfo> paged;
        filter.limit = 3;
        for (int page = 0; page < 5; ++page) {
          std::vector<ObjectInfo> got = store->ListObjects(filter);
          EXPECT_LE(got.size(), 3u);
          if (got.empty()) break;
          paged.insert(paged.end(), got.begin(), got.end());
          filter.after = KeyOf(got.back());
        }
        EXPECT_EQ(names(paged), names(whole));
        // With no limit, everything after the key.
        filter.limit = 0;
        filter.after = KeyOf(whole[2]);
        EXPECT_EQ(names(store->ListObjects(filter)),
                  names(std::vector<ObjectInfo>(whole.begin() + 3, whole.end())));
      }
    }
  }
  // The filters hold on a page beyond the first.
  ObjectFilter severe;
  severe.order = ObjectOrder::kSeverity;
  severe.severities = {2, 5};
  severe.limit = 1;
  severe.after = ObjectKey{"Apps", "web", 2, ""};
  std::vector<ObjectInfo> next = store->ListObjects(severe);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].class_name + "/" + next[0].name, "Disk/host1");
}

// One object's history newest first, or oldest first, a page at a time.
TEST_P(BothKindsTest, HistoryPagesGoOnAfterTheLastEntryShown) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<AdminStore> store = OpenAdmin();
  for (std::int32_t severity : {1, 2, 3, 4, 5})
    store->SetObject("Host", "host2", severity, {}, "op");
  store->SetObject("Host", "host1", 6, {}, "op");
  for (bool newest_first : {true, false}) {
    SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
    HistoryOptions options;
    options.newest_first = newest_first;
    options.limit = 2;
    std::vector<std::vector<std::int32_t>> pages;
    for (int page = 0; page < 4; ++page) {
      std::vector<std::int32_t> severities;
      std::int64_t last = 0;
      store->VisitHistory("Host", "host2", options, [&](const HistoryEntry& entry) {
        severities.push_back(entry.severity);
        last = entry.id;
      });
      if (severities.empty()) break;
      pages.push_back(severities);
      options.after_id = last;
    }
    EXPECT_EQ(pages, newest_first ? (std::vector<std::vector<std::int32_t>>{{5, 4}, {3, 2}, {1}})
                                  : (std::vector<std::vector<std::int32_t>>{{1, 2}, {3, 4}, {5}}));
  }
}

// The changes a page at a time, removed objects' among them, join up to
// the whole listing; the newest change's time is the last change's.
TEST_P(BothKindsTest, ChangesPageOlderThanTheLastShown) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<AdminStore> store = OpenAdmin();
  EXPECT_EQ(store->LastChangeAt(), std::nullopt);
  for (std::int32_t severity : {1, 2}) {
    store->SetObject("Host", "host1", severity, {}, "op");
    store->SetObject("Host", "host3", severity, {}, "op");
    store->SetObject("Disk", "host1", severity, {}, "op");
  }
  store->RemoveObject("Host", "host3");
  store->SetObject("Host", "host2", 3, {}, "op");
  auto text = [](const ChangeEntry& c) {
    return c.class_name + "/" + c.object_name + ":" + std::to_string(c.severity) +
           (c.removed ? " removed" : "");
  };
  for (std::optional<std::string> class_name : {std::optional<std::string>(), {"Host"}}) {
    SCOPED_TRACE(class_name.value_or("every class"));
    ChangeFilter filter;
    filter.class_name = class_name;
    std::vector<std::string> whole;
    for (const ChangeEntry& c : store->Changes(filter)) whole.push_back(text(c));
    ASSERT_EQ(whole.size(), class_name ? 5u : 7u);
    filter.limit = 2;
    std::vector<std::string> paged;
    for (int page = 0; page < 5; ++page) {
      std::vector<ChangeEntry> got = store->Changes(filter);
      if (got.empty()) break;
      for (const ChangeEntry& c : got) paged.push_back(text(c));
      filter.older_than = KeyOf(got.back());
    }
    EXPECT_EQ(paged, whole);
  }
  std::optional<std::string> last = store->LastChangeAt();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, store->Changes({}).front().at);
}

// Opened for reading, everything reads as it does otherwise, every change
// is refused in the same words, and nothing is written: a local file is
// left without a -wal or -shm.
TEST_P(BothKindsTest, OpenedForReadingEveryChangeIsRefused) {
  if (HasFatalFailure() || IsSkipped()) return;
  OpenAdmin()->SetObject("Host", "host1", 4, {}, "op");
  std::unique_ptr<AdminStore> store = OpenForReading();
  EXPECT_TRUE(store->Info().read_only);
  EXPECT_EQ(store->ListClasses(), (std::vector<std::string>{"Disk", "Host"}));
  EXPECT_EQ(store->ListObjects(ObjectFilter{}).size(), 4u);
  EXPECT_EQ(store->History("Host", "host1").size(), 1u);
  EXPECT_EQ(store->Changes({}).size(), 1u);
  EXPECT_EQ(store->CountBySeverity(std::nullopt).size(), 2u);
  EXPECT_EQ(store->ListStatusTexts().size(), 3u);
  EXPECT_TRUE(store->LastChangeAt().has_value());
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"AddClass", [&] { store->AddClass("New"); }},
      {"RemoveClass", [&] { store->RemoveClass("Disk", true); }},
      {"AddObject", [&] { store->AddObject("Host", "new", 0, 0); }},
      {"SetObject", [&] { store->SetObject("Host", "host1", 1, {}, "op"); }},
      {"RemoveObject", [&] { store->RemoveObject("Host", "host2"); }},
      {"StartImport", [&] { store->StartImport(true); }},
      {"PruneHistoryBefore", [&] { store->PruneHistoryBefore(UtcInstant{}); }},
      {"PruneHistoryKeeping", [&] { store->PruneHistoryKeeping(1); }},
      {"AddStatusText", [&] { store->AddStatusText("Late", 9); }},
      {"RemoveStatusText", [&] { store->RemoveStatusText("Up", true); }},
      {"AddUser", [&] { store->AddUser("carol", "Pass-word-1"); }},
      {"SetPassword", [&] { store->SetPassword(user(), "Pass-word-1"); }},
      {"RemoveUser", [&] { store->RemoveUser(user()); }},
      {"RequireWritable", [&] { store->RequireWritable(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    try {
      change();
      ADD_FAILURE() << "not refused";
    } catch (const RepositoryError& e) {
      EXPECT_STREQ(e.what(),
                   "repository \"demo\": opened for reading only; nothing may be changed");
    }
  }
  store.reset();
  std::unique_ptr<AdminStore> admin = OpenAdmin();
  EXPECT_EQ(admin->ListClasses(), (std::vector<std::string>{"Disk", "Host"}));
  EXPECT_EQ(admin->ListObjects(ObjectFilter{}).size(), 4u);
  EXPECT_EQ(admin->Changes({}).size(), 1u);
  if (!server()) {
    admin.reset();
    std::unique_ptr<AdminStore> reader = OpenForReading();
    EXPECT_EQ(reader->ListObjects(ObjectFilter{}).size(), 4u);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(std::filesystem::exists(Home() + "/demo.db" + suffix)) << suffix;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BothKindsTest, testing::Values(Kind::kLocal, Kind::kServer),
                         KindName);

// What only a server repository can meet.
class ServerOnlyTest : public BothKindsTest {};

TEST_P(ServerOnlyTest, ALostConnectionIsAStorageFailure) {
  if (HasFatalFailure() || IsSkipped()) return;
  Session session = SignOn("demo", user());
  Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + user_ + "'");
  std::int32_t count = 42;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_E_STORAGE);
  EXPECT_EQ(count, 42);
  EXPECT_NE(NativeText(session.repository), "");
}

TEST_P(ServerOnlyTest, TrustsOnlyTheServersOwnCertificate) {
  if (HasFatalFailure() || IsSkipped()) return;
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  TNGWV_HANDLE repository = 0;
  WriteDescriptor(server_->ConnInfo(true, database_, server_->wrong_ca_path()));
  EXPECT_EQ(Connect(kernel, user(), "secret", &repository), CAWV_E_STORAGE);
  EXPECT_EQ(repository, 0u);
  WriteDescriptor(server_->ConnInfo(true, database_));
  EXPECT_EQ(Connect(kernel, user(), "secret", &repository), CAWV_OK);
}

TEST_P(ServerOnlyTest, AServerThatCannotBeReachedIsAStorageFailure) {
  if (HasFatalFailure() || IsSkipped()) return;
  // A port of 127.0.0.1 where nothing listens: the server's own, once stopped
  // for this test, cannot be had; one just below the range in use can.
  WriteDescriptor("host=127.0.0.1 port=1 dbname=" + database_ + " connect_timeout=2");
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  TNGWV_HANDLE repository = 0;
  EXPECT_EQ(Connect(kernel, user(), "secret", &repository), CAWV_E_STORAGE);
  EXPECT_EQ(repository, 0u);
}

// A TCP listener on 127.0.0.1 with a port of the system's choosing, whose
// queue takes `backlog` connections; `address` says where it listens.
void ListenOnLoopback(int backlog, int* listener, sockaddr_in* address) {
  *listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(*listener, 0);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(*listener, reinterpret_cast<sockaddr*>(address), sizeof *address), 0);
  ASSERT_EQ(listen(*listener, backlog), 0);
  socklen_t length = sizeof *address;
  ASSERT_EQ(getsockname(*listener, reinterpret_cast<sockaddr*>(address), &length), 0);
}

// A server that takes the connection and then never answers: the connect
// timeout of the descriptor ends the wait.
TEST_P(ServerOnlyTest, AServerThatNeverAnswersIsGivenUpOn) {
  if (HasFatalFailure() || IsSkipped()) return;
  sockaddr_in address = {};
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(4, &listener, &address));
  WriteDescriptor("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                  " dbname=" + database_);
  TNGWV_HANDLE kernel = 0;
  ASSERT_EQ(TNGWV_Kernel_Start("test", &kernel, 0), CAWV_OK);
  TNGWV_HANDLE repository = 0;
  EXPECT_EQ(Connect(kernel, user(), "secret", &repository), CAWV_E_STORAGE);
  EXPECT_EQ(repository, 0u);
  close(listener);
}

// A host whose machine is gone drops the packets of the TCP connect (here
// a listener whose queue is full, which drops them as well): of several
// hosts it is passed over after its share of the connect timeout, and the
// next one signs on; alone, it is waited for until the connect timeout.
TEST_P(ServerOnlyTest, AHostThatDoesNotAnswerTheConnectIsPassedOver) {
  if (HasFatalFailure() || IsSkipped()) return;
  sockaddr_in address = {};
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(0, &listener, &address));
  std::vector<int> queued;  // connections that fill the listener's queue
  for (int i = 0; i < 4; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  pollfd last = {queued.back(), POLLOUT, 0};
  ASSERT_EQ(poll(&last, 1, 200), 0) << "the listener's queue took every connect";
  const std::string silent = std::to_string(ntohs(address.sin_port));
  const std::string tls =
      " dbname=" + database_ + " sslmode=verify-full sslrootcert=" + server_->ca_path();
  struct Case {
    const char* name;
    std::string conninfo;
    std::int32_t rc;
    const char* said;  // a part of the native error
    int at_least_ms;
  };
  const Case cases[] = {
      {"then the server",
       "host=127.0.0.1,127.0.0.1 port=" + silent + "," + std::to_string(server_->port()) + tls,
       CAWV_OK, "", 500},
      {"then a host that refuses", "host=127.0.0.1,127.0.0.1 port=" + silent + ",1" + tls,
       CAWV_E_STORAGE, "(1 of the hosts passed over after 0.5 s without an answer to the connect)",
       500},
      {"alone", "host=127.0.0.1 port=" + silent + tls, CAWV_E_STORAGE,
       "no answer from the server within 1 s to the sign-on", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerDescriptor descriptor;
    descriptor.conninfo = c.conninfo;
    descriptor.connect_timeout_s = 1;
    PgStore store(descriptor);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(store.SignOn(user_, "secret"), c.rc) << store.LastNativeError().message;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.at_least_ms));
    EXPECT_NE(store.LastNativeError().message.find(c.said), std::string::npos)
        << store.LastNativeError().message;
  }
  for (int queued_socket : queued) close(queued_socket);
  close(listener);
}

// A statement that runs past the descriptor's statement timeout is ended
// by the server, and is a failure of the store rather than a busy one.
TEST_P(ServerOnlyTest, AStatementPastItsTimeoutIsEnded) {
  if (HasFatalFailure() || IsSkipped()) return;
  WriteDescriptor(server_->ConnInfo(true, database_), 500);
  Session session = SignOn("demo", user());
  PgConn holder = server_->ConnectAsAdmin(database_);
  PQclear(PQexec(holder.get(), "BEGIN"));
  PQclear(PQexec(holder.get(), "SELECT 1 FROM cawv.objects WHERE name = 'host1' FOR UPDATE"));
  std::int32_t count = 42;
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_E_STORAGE);
  EXPECT_EQ(NativeText(session.repository).rfind("SQLSTATE 57014: ", 0), 0u)
      << NativeText(session.repository);
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  EXPECT_EQ(Update(session.repository, "Host", "host1", 5, std::nullopt, &count), CAWV_OK);
}

// The statement timeout holds in every transaction that a statement
// begins, with parameters or without, and stays out of the session, which
// a pooler would hand to the next client: a plain query past the library
// sees the server's own.
TEST_P(ServerOnlyTest, TheStatementTimeoutHoldsPerTransactionAndStaysOutOfTheSession) {
  if (HasFatalFailure() || IsSkipped()) return;
  ServerDescriptor descriptor;
  descriptor.conninfo = server_->ConnInfo(true, database_);
  descriptor.statement_timeout_ms = 1500;
  PgConnHandle conn = ConnectTo(descriptor, ParamsFor(descriptor, user_, "secret"));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << ConnectionMessage(conn.get());
  auto session_value = [&] {
    PGresult* shown = PQexec(conn.get(), "SHOW statement_timeout");
    std::string value = PQresultStatus(shown) == PGRES_TUPLES_OK ? PQgetvalue(shown, 0, 0) : "?";
    PQclear(shown);
    return value;
  };
  std::string server_own = session_value();
  EXPECT_NE(server_own, "1500ms");
  struct Case {
    const char* name;
    bool in_transaction;
    std::vector<PgParam> params;
  };
  const Case cases[] = {
      {"a script", false, {}},
      {"a statement with parameters", false, {"x"}},
      {"a script in a transaction", true, {}},
      {"a statement with parameters in a transaction", true, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_transaction) {
      ASSERT_TRUE(PgExec(conn.get(), "BEGIN").ok());
    }
    PgResult shown = PgExec(conn.get(),
                            c.params.empty() ? "SELECT current_setting('statement_timeout')"
                                             : "SELECT current_setting('statement_timeout') "
                                               "WHERE $1 = 'x'",
                            c.params);
    ASSERT_TRUE(shown.ok()) << shown.message();
    ASSERT_EQ(shown.rows(), 1);
    EXPECT_EQ(shown.Text(0, 0), "1500ms");
    if (c.in_transaction) {
      ASSERT_TRUE(PgExec(conn.get(), "COMMIT").ok());
    }
    EXPECT_EQ(session_value(), server_own);
  }
}

// The sign-on reads the status texts up to a bound; a look-up of one it
// did not read (past the bound, added since) asks the server, and a text
// that the server does not know either stays unknown.
TEST_P(ServerOnlyTest, StatusTextsComeWithTheSignOnAndFromTheServerAfter) {
  if (HasFatalFailure() || IsSkipped()) return;
  // More than the sign-on reads: some of them are looked up afterwards.
  std::string texts =
      "INSERT INTO cawv.status_texts SELECT 'Text ' || lpad(i::text, 3, '0'),"
      " 100 + i FROM generate_series(0, " +
      std::to_string(kSignOnStatusTexts + 40) + ") i";
  Admin(texts);
  PgStore store(ServerDescriptor{server_->ConnInfo(true, database_)});
  ASSERT_EQ(store.SignOn(user_, "secret"), CAWV_OK) << store.LastNativeError().message;
  Admin("INSERT INTO cawv.status_texts VALUES ('Added later', 42)");
  std::string past_bound = "Text " + std::to_string(kSignOnStatusTexts + 40);
  struct Case {
    std::string text;
    std::int32_t rc;
    std::int32_t number;
  };
  const Case cases[] = {
      {"Stopped", CAWV_OK, 7},
      {"Text 000", CAWV_OK, 100},
      {past_bound, CAWV_OK, 100 + kSignOnStatusTexts + 40},
      {"Added later", CAWV_OK, 42},
      {"Never there", CAWV_E_UNKNOWN_STATUS_TEXT, -1},
      {"running", CAWV_E_UNKNOWN_STATUS_TEXT, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t number = -1;
    EXPECT_EQ(store.StatusNumber(c.text, &number), c.rc) << store.LastNativeError().message;
    EXPECT_EQ(number, c.number);
  }
}

// The sign-on's check refuses a database whose layout is of another
// version, or of none, before anything is looked up.
TEST_P(ServerOnlyTest, TheSignOnRefusesALayoutOfAnotherVersion) {
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string version = std::to_string(kServerSchemaVersion);
  struct Case {
    const char* name;
    std::string change;
  };
  const Case cases[] = {
      {"an older one", "UPDATE cawv.settings SET value = '1' WHERE key = 'schema_version'"},
      {"a newer one", "UPDATE cawv.settings SET value = '99' WHERE key = 'schema_version'"},
      {"none", "DELETE FROM cawv.settings WHERE key = 'schema_version'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Admin(c.change);
    PgStore store(ServerDescriptor{server_->ConnInfo(true, database_)});
    EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_E_STORAGE);
    EXPECT_EQ(store.LastNativeError().message,
              "the database holds no repository of a version this library knows");
    std::int32_t number = 0;
    EXPECT_EQ(store.StatusNumber("Running", &number), CAWV_E_STORAGE);
    Admin("INSERT INTO cawv.settings VALUES ('schema_version', '" + version +
          "') ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
    PgStore again(ServerDescriptor{server_->ConnInfo(true, database_)});
    EXPECT_EQ(again.SignOn(user_, "secret"), CAWV_OK) << again.LastNativeError().message;
  }
}

// A text that the sign-on read is answered without the server: the
// look-up costs no round trip.
TEST_P(ServerOnlyTest, ALookUpOfATextReadAtTheSignOnNeedsNoRoundTrip) {
  if (HasFatalFailure() || IsSkipped()) return;
  StallProxy proxy(server_->port());
  ASSERT_NE(proxy.port(), 0);
  ServerDescriptor descriptor;
  descriptor.conninfo = proxy.Through(server_->ConnInfo(true, database_));
  PgStore store(descriptor);
  ASSERT_EQ(store.SignOn(user_, "secret"), CAWV_OK) << store.LastNativeError().message;
  proxy.Stall();
  std::int32_t number = 0;
  EXPECT_EQ(store.StatusNumber("Running", &number), CAWV_OK) << store.LastNativeError().message;
  EXPECT_EQ(number, 3);
}

// A tool user's own session, past the library: what it may not do, even
// with SQL of its own.
TEST_P(ServerOnlyTest, AToolUserCanChangeNothingButThroughTheUpdate) {
  if (HasFatalFailure() || IsSkipped()) return;
  PgConn tool = PgConnect(server_->ConnInfo(true, database_), user_, "secret");
  ASSERT_EQ(PQstatus(tool.get()), CONNECTION_OK) << PQerrorMessage(tool.get());
  const char* forbidden[] = {
      "UPDATE cawv.objects SET severity = 6",
      "UPDATE cawv.objects SET name = 'x'",
      "DELETE FROM cawv.objects",
      "DELETE FROM cawv.history",
      "INSERT INTO cawv.history (object_id, updated_at, updated_by, severity, status_no)"
      " VALUES (1, 'then', 'someone else', 0, 0)",
      "UPDATE cawv.status_texts SET number = 9",
      "INSERT INTO cawv.classes (name) VALUES ('Mine')",
      "DELETE FROM cawv.removed_history",
      "UPDATE cawv.settings SET value = '9'",
      "SELECT rolpassword FROM pg_authid",
      "CREATE TABLE cawv.mine (x int)",
      "ALTER ROLE cawv_admin PASSWORD 'taken'",
  };
  for (const char* sql : forbidden) {
    SCOPED_TRACE(sql);
    PGresult* result = PQexec(tool.get(), sql);
    EXPECT_EQ(PQresultStatus(result), PGRES_FATAL_ERROR);
    PQclear(result);
  }
  // The update stamps the history with the server's user and clock,
  // whatever the client would have it say.
  PGresult* updated = PQexec(tool.get(), "SELECT cawv.update_objects('Host', 'host2', 4, NULL)");
  ASSERT_EQ(PQresultStatus(updated), PGRES_TUPLES_OK) << PQresultErrorMessage(updated);
  PQclear(updated);
  EXPECT_EQ(Read("Host", "host2").last_history_by, user_);
  EXPECT_EQ(Read("Host", "host2").severity, 4);
}

// A refused connection, in libpq's words, on one line: the lines joined
// with "; ", no tab, no escape.
TEST_P(ServerOnlyTest, ARefusedConnectionSaysWhyOnOneLine) {
  if (HasFatalFailure() || IsSkipped()) return;
  ServerDescriptor descriptor;
  descriptor.conninfo = server_->ConnInfo(true, database_) + " port=1";
  PgStore store(descriptor);
  EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_E_STORAGE);
  EXPECT_EQ(store.LastNativeError().message,
            "connection to server at \"127.0.0.1\", port 1 failed: Connection refused; Is the "
            "server running on that host and accepting TCP/IP connections?");
}

// A server that turns sign-ons away for a while (full, starting up,
// shutting down, in recovery) is tried again until the connect timeout, and
// then its reason is the native error of a failure of the store; a wrong
// password is the only refusal, and nothing else is tried twice.
TEST_P(ServerOnlyTest, TransientRefusalsAreTriedAgainUntilTheConnectTimeout) {
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* sqlstate;
    const char* message;
    std::int32_t rc;
    bool tried_again;
  };
  const Case cases[] = {
      {"53300", "sorry, too many clients already", CAWV_E_STORAGE, true},
      {"53300", "remaining connection slots are reserved for non-replication superuser connections",
       CAWV_E_STORAGE, true},
      {"57P03", "the database system is starting up", CAWV_E_STORAGE, true},
      {"57P03", "the database system is shutting down", CAWV_E_STORAGE, true},
      {"57P03", "the database system is in recovery mode", CAWV_E_STORAGE, true},
      {"28P01", "password authentication failed for user \"alice\"", CAWV_E_SIGN_ON, false},
      {"3D000", "database \"cawv\" does not exist", CAWV_E_STORAGE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RefusingServer refusing(c.sqlstate, c.message);
    ASSERT_TRUE(refusing.ready());
    ServerDescriptor descriptor;
    descriptor.conninfo = refusing.ConnInfo();
    descriptor.connect_timeout_s = 1;
    PgStore store(descriptor);
    EXPECT_EQ(store.SignOn("alice", "secret"), c.rc);
    const NativeError& error = store.LastNativeError();
    std::string ending = std::string("failed: FATAL:  ") + c.message;
    EXPECT_GE(error.message.size(), ending.size());
    EXPECT_EQ(
        error.message.substr(error.message.size() - std::min(error.message.size(), ending.size())),
        ending);
    EXPECT_EQ(error.number, PackSqlState(c.sqlstate));
    if (c.tried_again) {
      EXPECT_GE(refusing.attempts(), 2);
    } else {
      EXPECT_EQ(refusing.attempts(), 1);
    }
  }
}

// libpq's own words for a host that answered in the wrong role for
// target_session_attrs, on the real server (a primary, where a standby is
// wanted), make a failed sign-on worth another attempt, as does a host that
// dropped the connection during the sign-on when the descriptor names
// another; a wrong password, a single host that drops the connection and a
// list of hosts of which none answered fail at once, and a host that
// refuses is passed over for the next.
TEST_P(ServerOnlyTest, HostsInTheWrongRoleAreTriedAgainUntilTheConnectTimeout) {
  if (HasFatalFailure() || IsSkipped()) return;
  RefusingServer dropping("", "");
  ASSERT_TRUE(dropping.ready());
  const std::string port = std::to_string(server_->port());
  const std::string tls =
      " dbname=" + database_ + " sslmode=verify-full sslrootcert=" + server_->ca_path();
  const std::string refused =
      "Connection refused; Is the server running on that host and "
      "accepting TCP/IP connections?";
  const std::string dropped = "server closed the connection unexpectedly";
  struct Case {
    const char* name;
    std::string conninfo;
    const char* password;
    std::int32_t rc;
    std::string ending;  // of the native error; "" for none
    bool tried_again;
  };
  const Case cases[] = {
      {"a primary where a standby is wanted",
       "host=127.0.0.1 port=" + port + tls + " target_session_attrs=standby", "secret",
       CAWV_E_STORAGE, "port " + port + " failed: server is not in hot standby mode", true},
      {"a primary where a read-only session is wanted",
       "host=127.0.0.1 port=" + port + tls + " target_session_attrs=read-only", "secret",
       CAWV_E_STORAGE, "port " + port + " failed: session is not read-only", true},
      {"a refused host, then the primary",
       "host=127.0.0.1,127.0.0.1 port=1," + port + tls + " target_session_attrs=read-write",
       "secret", CAWV_OK, "", false},
      {"a wrong password to a host in the wrong role",
       "host=127.0.0.1 port=" + port + tls + " target_session_attrs=standby", "wrong",
       CAWV_E_SIGN_ON, "password authentication failed for user \"" + user_ + "\"", false},
      {"two hosts, neither answering",
       "host=127.0.0.1,127.0.0.1 port=1,2" + tls + " target_session_attrs=read-write", "secret",
       CAWV_E_STORAGE, "port 2 failed: " + refused, false},
      {"one host that drops the sign-on", dropping.ConnInfo(), "secret", CAWV_E_STORAGE, "", false},
      {"a host that drops the sign-on, and another",
       "host=" + dropping.folder() + ",127.0.0.1 port=5432,1 dbname=cawv", "secret", CAWV_E_STORAGE,
       "", true},
  };
  int dropped_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerDescriptor descriptor;
    descriptor.conninfo = c.conninfo;
    descriptor.connect_timeout_s = 1;
    PgStore store(descriptor);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(store.SignOn(user_, c.password), c.rc) << store.LastNativeError().message;
    auto took = std::chrono::steady_clock::now() - started;
    const std::string& message = store.LastNativeError().message;
    if (c.rc != CAWV_OK) {
      std::string ending = c.ending.empty() ? dropped : c.ending;
      EXPECT_NE(message.find(ending), std::string::npos) << message;
      if (!c.ending.empty()) {
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), ending.size())), ending);
      }
    }
    if (c.conninfo.rfind("host=" + dropping.folder(), 0) == 0) {
      int attempts = dropping.attempts() - dropped_before;
      dropped_before = dropping.attempts();
      if (c.tried_again) {
        EXPECT_GE(attempts, 2);
      } else {
        EXPECT_EQ(attempts, 1);
      }
    } else if (c.tried_again) {
      // Tried until the next pause would end past the connect timeout.
      EXPECT_GE(took, std::chrono::seconds(1) - std::chrono::milliseconds(kLongestRetryPauseMs));
    }
  }
}

// The server ends the session between the sign-on and its first answer
// (the sign-on's check of the repository, through a view that ends its
// own session and counts each time in a sequence, which no rollback takes
// back): with a second host in the descriptor the sign-on is made once
// more, with one host it fails at once.
TEST_P(ServerOnlyTest, ASessionLostBeforeTheFirstAnswerIsSignedOnOnceMore) {
  if (HasFatalFailure() || IsSkipped()) return;
  Admin(
      "CREATE SEQUENCE cawv.checks;"
      "CREATE FUNCTION cawv.leave() RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER AS $$"
      " BEGIN PERFORM nextval('cawv.checks'); PERFORM pg_terminate_backend(pg_backend_pid());"
      " RETURN true; END $$;"
      "ALTER TABLE cawv.settings RENAME TO kept_settings;"
      "CREATE VIEW cawv.settings AS SELECT * FROM cawv.kept_settings WHERE cawv.leave();"
      "GRANT SELECT ON cawv.settings TO PUBLIC");
  const std::string port = std::to_string(server_->port());
  const std::string tls =
      " dbname=" + database_ + " sslmode=verify-full sslrootcert=" + server_->ca_path();
  struct Case {
    const char* name;
    std::string conninfo;
    int checks;
  };
  const Case cases[] = {
      {"one host", "host=127.0.0.1 port=" + port + tls, 1},
      {"a refused host, then the server", "host=127.0.0.1,127.0.0.1 port=1," + port + tls, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Admin("SELECT setval('cawv.checks', 10)");
    ServerDescriptor descriptor;
    descriptor.conninfo = c.conninfo;
    PgStore store(descriptor);
    EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_E_STORAGE);
    EXPECT_NE(store.LastNativeError().message.find("terminating connection"), std::string::npos)
        << store.LastNativeError().message;
    PgConn admin = server_->ConnectAsAdmin(database_);
    PGresult* checks = PQexec(admin.get(), "SELECT last_value FROM cawv.checks");
    ASSERT_EQ(PQresultStatus(checks), PGRES_TUPLES_OK) << PQresultErrorMessage(checks);
    EXPECT_EQ(std::stoi(PQgetvalue(checks, 0, 0)), 10 + c.checks);
    PQclear(checks);
  }
}

// The real server, full for the user (its role's connection limit): the
// refusal comes after the password was checked and is no wrong password;
// a place that comes free during the connect timeout is taken.
TEST_P(ServerOnlyTest, AFullServerIsNotAWrongPassword) {
  if (HasFatalFailure() || IsSkipped()) return;
  Admin("ALTER ROLE " + user_ + " CONNECTION LIMIT 1");
  PgConn held = PgConnect(server_->ConnInfo(true, database_), user_, "secret");
  ASSERT_EQ(PQstatus(held.get()), CONNECTION_OK) << PQerrorMessage(held.get());
  ServerDescriptor descriptor;
  descriptor.conninfo = server_->ConnInfo(true, database_);
  descriptor.connect_timeout_s = 1;
  {
    PgStore store(descriptor);
    EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_E_STORAGE);
    EXPECT_NE(store.LastNativeError().message.find("too many connections for role"),
              std::string::npos)
        << store.LastNativeError().message;
    EXPECT_EQ(store.LastNativeError().number, PackSqlState("53300"));
  }
  descriptor.connect_timeout_s = 30;
  PgStore store(descriptor);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_OK) << store.LastNativeError().message;
  release.join();
}

// A network that stops answering, through a proxy that stops forwarding:
// the sign-on ends at the connect timeout, a statement at the statement
// timeout and its margin; the connection is then given up, and what comes
// after fails at once with the same reason.
TEST_P(ServerOnlyTest, ANetworkThatStopsAnsweringIsGivenUp) {
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* name;
    bool signed_on_first;
    const char* message;
  };
  const Case cases[] = {
      {"in the sign-on", false, "no answer from the server within 1 s to the sign-on"},
      {"in a statement", true,
       "no answer from the server within 2.5 s to the status text's look-up; the connection was "
       "given up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallProxy proxy(server_->port());
    ASSERT_NE(proxy.port(), 0);
    ServerDescriptor descriptor;
    descriptor.conninfo = proxy.Through(server_->ConnInfo(true, database_));
    descriptor.connect_timeout_s = 1;
    descriptor.statement_timeout_ms = 500;
    PgStore store(descriptor);
    if (c.signed_on_first) {
      ASSERT_EQ(store.SignOn(user_, "secret"), CAWV_OK) << store.LastNativeError().message;
      proxy.Stall();
      // A text the sign-on did not read, which only the server knows.
      std::int32_t number = 0;
      EXPECT_EQ(store.StatusNumber("Added later", &number), CAWV_E_STORAGE);
      EXPECT_EQ(store.LastNativeError().message, c.message);
      std::int32_t updated = 42;
      EXPECT_EQ(
          store.UpdateObjects("Host", ObjectSelection{{"host1"}}, ObjectChanges{5, {}}, &updated),
          CAWV_E_STORAGE);
      EXPECT_EQ(updated, 42);
    } else {
      proxy.Stall();
      EXPECT_EQ(store.SignOn(user_, "secret"), CAWV_E_STORAGE);
    }
    EXPECT_EQ(store.LastNativeError().message, c.message);
  }
}

// Every connection asks for TCP keepalives and bounds the data the server
// never acknowledges by the statement's wait; the connection string may
// say otherwise.
TEST_P(ServerOnlyTest, ConnectionsKeepTheirSocketsAlive) {
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* name;
    std::string more;
    std::map<std::string, std::string> settings;
  };
  const Case cases[] = {
      {"the defaults",
       "",
       {{"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "3500"}}},
      {"the connection string's own",
       " keepalives_idle=42 tcp_user_timeout=900",
       {{"keepalives", "1"}, {"keepalives_idle", "42"}, {"tcp_user_timeout", "900"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerDescriptor descriptor;
    descriptor.conninfo = server_->ConnInfo(true, database_) + c.more;
    descriptor.statement_timeout_ms = 1500;
    PgConnHandle conn = ConnectTo(descriptor, ParamsFor(descriptor, user_, "secret"));
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << ConnectionMessage(conn.get());
    std::map<std::string, std::string> used;
    PQconninfoOption* options = PQconninfo(conn.get());
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (option->val != nullptr && c.settings.count(option->keyword) != 0) {
        used[option->keyword] = option->val;
      }
    }
    PQconninfoFree(options);
    EXPECT_EQ(used, c.settings);
  }
}

// The server's notices stay off the terminal; the last one before the
// server ended the session is part of the native error.
TEST_P(ServerOnlyTest, TheServersLastNoticeIsKeptForTheNativeError) {
  if (HasFatalFailure() || IsSkipped()) return;
  Admin(
      "CREATE FUNCTION cawv.leave() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " RAISE WARNING 'leaving now'; PERFORM pg_terminate_backend(pg_backend_pid());"
      " RETURN NEW; END $$;"
      "CREATE TRIGGER leave BEFORE UPDATE ON cawv.objects FOR EACH ROW"
      " EXECUTE FUNCTION cawv.leave()");
  Session session = SignOn("demo", user());
  testing::internal::CaptureStderr();
  std::int32_t count = 42;
  std::int32_t rc = Update(session.repository, "Host", "host1", 5, std::nullopt, &count);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rc, CAWV_E_STORAGE);
  std::string text = NativeText(session.repository);
  EXPECT_NE(text.find("(the server's last notice: WARNING: leaving now)"), std::string::npos)
      << text;
}

// An import whose COPY the server ends half-way, or whose rows the server
// refuses at the end, stores none of them; the store's session goes on
// where the connection does, and otherwise fails at once with the reason.
TEST_P(ServerOnlyTest, AnImportTheServerEndsStoresNothing) {
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* name;
    std::string before;  // run as the superuser before the import
    std::string during;  // and once the COPY has rows on the server
    bool session_goes_on;
    // The server's, in the message; none where libpq's own words depend
    // on whether it read the server's goodbye before the socket closed.
    const char* reason;
  };
  const std::string kCopying = " FROM pg_stat_activity WHERE datname = '" + database_ +
                               "' AND pid <> pg_backend_pid() AND query LIKE 'COPY%'";
  const Case cases[] = {
      {"the COPY cancelled", "", "SELECT pg_cancel_backend(pid)" + kCopying, true,
       "canceling statement due to user request"},
      {"the connection ended", "", "SELECT pg_terminate_backend(pid)" + kCopying, false, nullptr},
      {"a row the table refuses at the end",
       "ALTER TABLE cawv.objects ADD CONSTRAINT refused CHECK (name NOT LIKE 'bulk-3999%')", "",
       true, "violates check constraint \"refused\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.before.empty()) Admin(c.before);
    std::unique_ptr<AdminStore> store = OpenAdmin();
    bool failed = false;
    try {
      std::unique_ptr<AdminStore::Import> import = store->StartImport(true);
      // Far more than one buffer of COPY text either side of the failure.
      const std::string padding(200, 'p');
      for (int i = 0; i < 4000; ++i) {
        if (i == 2000 && !c.during.empty()) Admin(c.during);
        std::string name = "bulk-" + std::to_string(10000 + i).substr(1) + padding;
        import->Add(ObjectRecord{"Bulk", name, 0, 0});
      }
      import->Commit();
    } catch (const RepositoryError& e) {
      failed = true;
      std::string message = e.what();
      EXPECT_EQ(message.rfind("repository \"demo\": cannot add the object: ", 0), 0u) << message;
      if (c.reason != nullptr) {
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      }
    }
    EXPECT_TRUE(failed);
    if (!c.before.empty()) Admin("ALTER TABLE cawv.objects DROP CONSTRAINT refused");
    EXPECT_EQ(AdminValue("SELECT count(*) FROM cawv.objects"), "4");
    EXPECT_EQ(AdminValue("SELECT count(*) FROM cawv.classes WHERE name = 'Bulk'"), "0");
    if (c.session_goes_on) {
      EXPECT_NO_THROW(store->AddObject("Host", "after", 1, 0));
      store->RemoveObject("Host", "after");
    } else {
      EXPECT_THROW(store->AddObject("Host", "after", 1, 0), RepositoryError);
    }
  }
}

// A login role in the viewers role reads every listing through the
// read-only open, and can neither change anything nor read what it need
// not.
TEST_P(ServerOnlyTest, AViewerReadsEveryListingAndChangesNothing) {
  if (HasFatalFailure() || IsSkipped()) return;
  OpenAdmin()->SetObject("Host", "host1", 4, {}, "op");
  std::string viewer = "viewer_" + suffix_;
  Admin("CREATE ROLE " + viewer + " LOGIN PASSWORD 'look' IN ROLE \"cawv_viewers_" + database_ +
        "\"");
  setenv("PGUSER", viewer.c_str(), 1);
  AdminSignOn sign_on;
  sign_on.password = "look";
  std::unique_ptr<AdminStore> store = OpenAdminStoreForReading(Home(), "demo", sign_on);
  setenv("PGUSER", server_->admin_user().c_str(), 1);
  EXPECT_EQ(store->ListClasses(), (std::vector<std::string>{"Disk", "Host"}));
  ObjectFilter by_severity;
  by_severity.order = ObjectOrder::kSeverity;
  by_severity.descending = true;
  by_severity.limit = 1;
  EXPECT_EQ(store->ListObjects(by_severity).at(0).name, "host1");
  EXPECT_EQ(store->History("Host", "host1").size(), 1u);
  EXPECT_EQ(store->Changes({}).size(), 1u);
  EXPECT_EQ(store->CountBySeverity(std::nullopt).size(), 2u);
  EXPECT_EQ(store->ListStatusTexts().size(), 3u);
  EXPECT_TRUE(store->LastChangeAt().has_value());
  EXPECT_EQ(store->Info().objects, 4);
  EXPECT_THROW(store->AddClass("New"), RepositoryError);

  PgConn direct = PgConnect(server_->ConnInfo(true, database_), viewer, "look");
  ASSERT_EQ(PQstatus(direct.get()), CONNECTION_OK) << PQerrorMessage(direct.get());
  const char* forbidden[] = {
      "UPDATE cawv.objects SET severity = 6",
      "INSERT INTO cawv.classes (name) VALUES ('Mine')",
      "DELETE FROM cawv.history",
      "SELECT cawv.update_objects('Host', 'host2', 4, NULL)",
      "CREATE TABLE cawv.mine (x int)",
  };
  for (const char* sql : forbidden) {
    SCOPED_TRACE(sql);
    PGresult* result = PQexec(direct.get(), sql);
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42501");
    PQclear(result);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerOnlyTest, testing::Values(Kind::kServer), KindName);

}  // namespace
}  // namespace cawv::test
