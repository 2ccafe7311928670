// Kills Calvorn2 and cawvadmin with SIGKILL at random moments of updates,
// creates and password changes, and checks after each kill that the store
// is whole: the file passes SQLite's integrity check, an update is either
// there with exactly one history row or not at all, a killed create leaves a
// complete repository or lets the name be created anew, and a killed
// password change leaves exactly one of the two passwords working.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {
namespace {

constexpr unsigned kDefaultSeed = 20261218;
constexpr int kDefaultRounds = 300;
constexpr int kObjects = 4;

unsigned SeedFromEnvironment() {
  const char* text = std::getenv("CAWV_CRASH_SEED");
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                          : kDefaultSeed;
}

int RoundsFromEnvironment() {
  const char* text = std::getenv("CAWV_CRASH_ROUNDS");
  return text != nullptr && *text != '\0' ? std::atoi(text) : kDefaultRounds;
}

struct Ending {
  bool killed = false;  // ended by our SIGKILL rather than by itself
  int exit_code = -1;
  std::chrono::steady_clock::duration took{};
};

// Runs `program` and, when `kill_after` is given, sends SIGKILL that long
// after the start (a child that is done by then simply exits as it would).
Ending RunAndKill(const std::string& program, const std::vector<std::string>& args,
                  const std::string& home, const std::string& input,
                  std::optional<std::chrono::microseconds> kill_after) {
  std::vector<std::string> env = {"CAWVAPI_HOME=" + home};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) std::abort();
  // The input is a line or two: it fits the pipe, so it is written at once.
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  close(in[1]);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(in[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool done = false;
  if (kill_after) {
    // Watched in short steps, so that a child that ends first is seen ending
    // and its own time is known.
    const auto deadline = start + *kill_after;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      done = waitpid(pid, &status, WNOHANG) == pid;
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (!done) kill(pid, SIGKILL);
  }
  if (!done) waitpid(pid, &status, 0);
  Ending ending;
  ending.took = std::chrono::steady_clock::now() - start;
  ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ending.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ending;
}

// A read-write connection, as the tools have, so that a hot WAL left by a
// killed writer is recovered before the check.
class Store {
 public:
  explicit Store(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { sqlite3_close(db_); }

  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  std::string One(const std::string& sql) {
    auto rows = Query(sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0]
                                                   : "<" + std::to_string(rows.size()) + " rows>";
  }

 private:
  sqlite3* db_ = nullptr;
};

class CrashSafetyTest : public testing::Test {
 protected:
  std::string Repos() const { return dir_.Join("repositories"); }
  std::string DbFile(const std::string& name) const { return Repos() + "/" + name + ".db"; }

  Ending Admin(const std::vector<std::string>& args, const std::string& input = "",
               std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
    return RunAndKill(CAWVADMIN_PATH, args, Repos(), input, kill_after);
  }

  bool SignsOn(const std::string& password) {
    return RunAndKill(WRENFOLD_PATH, {"plant", "alice", password}, Repos(), "", std::nullopt)
               .exit_code == 0;
  }

  void ExpectWhole(const std::string& name) {
    Store store(DbFile(name));
    EXPECT_EQ(store.One("PRAGMA integrity_check"), "ok") << name;
  }

  TempDir dir_;
};

// How long the latest unkilled run of each kind took (a cold first run is
// slower than the rest), so that kills fall across the whole of a run on any
// machine and build.
struct Pace {
  std::chrono::microseconds typical{20000};
  std::chrono::microseconds Pick(std::mt19937& random) const {
    std::uniform_int_distribution<long> at(0, typical.count() * 6 / 5);
    return std::chrono::microseconds(at(random));
  }
  void Learn(std::chrono::steady_clock::duration took) {
    typical = std::chrono::duration_cast<std::chrono::microseconds>(took);
  }
};

TEST_F(CrashSafetyTest, KilledWritersLeaveTheStoreWhole) {
  const unsigned seed = SeedFromEnvironment();
  const int rounds = RoundsFromEnvironment();
  std::printf("crash safety: seed %u, %d rounds (CAWV_CRASH_SEED, CAWV_CRASH_ROUNDS)\n", seed,
              rounds);
  std::fflush(stdout);
  std::mt19937 random(seed);

  const std::vector<std::string> cost = {"--ops", "1", "--memory-mib", "1"};
  auto with_cost = [&](std::vector<std::string> args) {
    args.insert(args.end(), cost.begin(), cost.end());
    return args;
  };
  ASSERT_EQ(Admin(with_cost({"create", "plant"})).exit_code, 0);
  ASSERT_EQ(Admin({"user", "add", "plant", "alice", "--password-stdin"}, "pw0\n").exit_code, 0);
  ASSERT_EQ(Admin({"class", "add", "plant", "Host"}).exit_code, 0);
  ASSERT_EQ(Admin({"status", "add", "plant", "Running", "3"}).exit_code, 0);
  for (int i = 0; i < kObjects; ++i) {
    ASSERT_EQ(Admin({"object", "add", "plant", "Host", "host" + std::to_string(i)}).exit_code, 0);
  }

  std::string password = "pw0";
  Pace update_pace, create_pace, passwd_pace;
  std::map<std::string, int> kills;
  int next_password = 1;

  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    // The first round of each kind runs unkilled, to learn its pace.
    const bool calibrating = round < 3;
    // Half updates, a quarter each creates and password changes.
    enum Kind { kUpdate, kCreate, kPasswd };
    const Kind kinds[] = {kUpdate, kUpdate, kCreate, kPasswd};
    const Kind kind = calibrating ? static_cast<Kind>(round)
                                  : kinds[std::uniform_int_distribution<int>(0, 3)(random)];
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));

    if (kind == kUpdate) {
      const std::string object = "host" + std::to_string(round % kObjects);
      const std::string severity = std::to_string(1000 + round);  // marks this run's change
      std::optional<std::chrono::microseconds> kill_after;
      if (!calibrating) kill_after = update_pace.Pick(random);
      Ending ending = RunAndKill(CALVORN2_PATH,
                                 {"plant", "Host", "alice", password, object, severity, "Running"},
                                 Repos(), "", kill_after);
      if (!ending.killed) update_pace.Learn(ending.took);
      kills["update"] += ending.killed;
      ASSERT_TRUE(ending.killed || ending.exit_code == 0) << "exit " << ending.exit_code;
      Store store(DbFile("plant"));
      ASSERT_EQ(store.One("PRAGMA integrity_check"), "ok");
      const std::string rows =
          store.One("SELECT count(*) FROM history WHERE severity = " + severity);
      const std::string now = store.One(
          "SELECT o.severity FROM objects o JOIN classes c ON c.id = o.class_id "
          "WHERE c.name = 'Host' AND o.name = '" +
          object + "'");
      if (!ending.killed) {
        EXPECT_EQ(rows, "1");
        EXPECT_EQ(now, severity);
      } else {
        EXPECT_TRUE(rows == "0" || rows == "1") << rows;
        EXPECT_EQ(now == severity, rows == "1") << "change " << now << ", history rows " << rows;
      }
      // Every object holds what its latest history row says.
      EXPECT_EQ(store.One("SELECT count(*) FROM objects o WHERE EXISTS (SELECT 1 FROM history h "
                          "WHERE h.object_id = o.id) AND o.severity <> (SELECT h.severity FROM "
                          "history h WHERE h.object_id = o.id ORDER BY h.id DESC LIMIT 1)"),
                "0");
    } else if (kind == kCreate) {
      const std::string name = "new" + std::to_string(round);
      std::optional<std::chrono::microseconds> kill_after;
      if (!calibrating) kill_after = create_pace.Pick(random);
      Ending ending = Admin(with_cost({"create", name}), "", kill_after);
      if (!ending.killed) create_pace.Learn(ending.took);
      kills["create"] += ending.killed;
      ASSERT_TRUE(ending.killed || ending.exit_code == 0) << "exit " << ending.exit_code;
      const bool complete = Admin({"user", "list", name}).exit_code == 0;
      if (!ending.killed) {
        EXPECT_TRUE(complete) << name;
      }
      if (!complete) {
        EXPECT_EQ(Admin(with_cost({"create", name})).exit_code, 0)
            << "a killed create blocks the name " << name;
        EXPECT_EQ(Admin({"user", "list", name}).exit_code, 0) << name;
      }
      ExpectWhole(name);
    } else {  // a password change
      const std::string next = "pw" + std::to_string(next_password++);
      std::optional<std::chrono::microseconds> kill_after;
      if (!calibrating) kill_after = passwd_pace.Pick(random);
      Ending ending =
          Admin({"user", "passwd", "plant", "alice", "--password-stdin"}, next + "\n", kill_after);
      if (!ending.killed) passwd_pace.Learn(ending.took);
      kills["passwd"] += ending.killed;
      ASSERT_TRUE(ending.killed || ending.exit_code == 0) << "exit " << ending.exit_code;
      ExpectWhole("plant");
      const bool changed = SignsOn(next);
      if (!ending.killed) {
        EXPECT_TRUE(changed);
      }
      if (changed) {
        EXPECT_FALSE(SignsOn(password)) << "both passwords work";
        password = next;
      } else {
        EXPECT_TRUE(SignsOn(password)) << "neither password works";
      }
    }
  }
  std::printf("crash safety: killed %d updates, %d creates, %d password changes\n", kills["update"],
              kills["create"], kills["passwd"]);
}

}  // namespace
}  // namespace cawv::test
