// Who may use a repository: what is refused and why, a repository shared
// with a group by two of its members, read-only use, and a create killed on
// the way. The tests with several accounts make throwaway ones and need root.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin_runner.h"

namespace cawv::test {
namespace {

// Owner of a planted -wal that is neither root nor the account running the test. The expected
// message gets its name from AccountName, so the case does not depend on what the machine calls
// this uid.
constexpr uid_t kNobody = 65534;

// A uid without a passwd entry comes back as its number, so 65534 gives "65534" where nobody has
// that uid. getpwuid may reuse one static buffer, so the name is copied out before another lookup
// can overwrite it.
std::string AccountName(uid_t uid) {
  struct passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// Looks in these fixed folders in this order and ignores PATH, so the sbin tools are found even
// when the caller's PATH leaves them out. An empty string means that none of the folders has an
// executable of that name.
std::string FindTool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Success is the empty string. A failure is the program's path, a colon and its error output, so
// it is not empty even when the program printed nothing, and callers can test the result alone.
std::string Run(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = program;
  options.args = args;
  ProcessResult result = RunProcess(options);
  return result.exit_code == 0 ? std::string() : program + ": " + result.err;
}

// Both ids stay 0, which is root, until ThrowawayAccounts has looked the account up. Check its
// `error` before running anything as this account.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
};

// A group and two members of it, made for one test and removed after it
// whatever its outcome.
class ThrowawayAccounts {
 public:
  // Why they cannot be made here, or nothing.
  static std::string WhyNot() {
    // Has to be asked before constructing: the constructor hands FindTool's result straight to Run
    // without checking that the tool was found. setpriv is not used by this class but by the
    // fixture's As, which every test with accounts goes through.
    if (geteuid() != 0) return "needs root to make throwaway accounts";
    for (const char* tool : {"useradd", "userdel", "groupadd", "groupdel", "setpriv"}) {
      if (FindTool(tool).empty()) return std::string("needs ") + tool;
    }
    return {};
  }

  // Stops at the first failure and leaves the reason in `error`. made_group and made_users record
  // what exists so far, so the destructor removes just that, even after a partial construction.
  ThrowawayAccounts() {
    // The process id keeps test processes running at the same time apart: process 4242 makes group
    // cwvt4242g with users cwvt4242a and cwvt4242b.
    std::string stem = "cwvt" + std::to_string(getpid());
    group = stem + "g";
    error = Run(FindTool("groupadd"), {group});
    if (!error.empty()) return;
    made_group = true;
    for (Account* account : {&a, &b}) {
      account->name = stem + (account == &a ? "a" : "b");
      // -M makes no home directory and -N no group named after the user. The shared group is a
      // supplementary one through -G, so a process of this account has it only when its
      // supplementary groups are set up, as setpriv --init-groups and setgroups do below.
      error = Run(FindTool("useradd"),
                  {"-M", "-N", "-G", group, "-s", "/usr/sbin/nologin", account->name});
      if (!error.empty()) return;
      // Recorded before the lookup, so that a user who was made but cannot be found afterwards is
      // still deleted.
      made_users.push_back(account->name);
      struct passwd* entry = getpwnam(account->name.c_str());
      if (entry == nullptr) {
        error = "cannot find " + account->name;
        return;
      }
      account->uid = entry->pw_uid;
      account->gid = entry->pw_gid;
    }
    // The word struct is needed here: the member named group hides the type of that name.
    struct group* entry = getgrnam(group.c_str());
    if (entry == nullptr) {
      error = "cannot find " + group;
      return;
    }
    group_id = entry->gr_gid;
  }

  // The accounts object is a local of the test body, so this also runs when a failed ASSERT
  // returns early. Users go first, so the group has no member made here left when it is deleted.
  ~ThrowawayAccounts() {
    for (const std::string& user : made_users) Run(FindTool("userdel"), {user});
    if (made_group) Run(FindTool("groupdel"), {group});
  }

  std::string error;  // empty when all were made
  std::string group;
  gid_t group_id = 0;
  Account a;
  Account b;

 private:
  bool made_group = false;
  std::vector<std::string> made_users;
};

// A connection of another member's program, held open so that the engine's
// -wal and -shm beside the file are that member's.
class HeldConnection {
 public:
  // Forks a child that becomes the account, opens the database, reports one byte and then keeps
  // its connection until Release. The constructor returns once that byte has arrived or the child
  // has ended, so the engine's files can be looked at as soon as ready() is true.
  HeldConnection(const Account& account, gid_t group, const std::string& path) {
    // ready carries the child's one-byte answer to the parent. Nothing is ever written to release:
    // closing its write end is the signal.
    int ready[2];
    int release[2];
    // Leaves pid_ at -1 and ready_ false, so the caller learns of it through ready() and Release
    // has no child to wait for.
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must give up its own copy of this write end, or its read below would never see
      // the end of the pipe and Release would wait forever.
      close(release[1]);
      char answer = 'e';
      // SQLite opens a database lazily, so sqlite3_open_v2 alone would not bring the -wal and -shm
      // into being. The SELECT makes the engine read the file and set them up under this account's
      // ids.
      sqlite3* db = nullptr;
      // The order matters: after setuid the process is no longer root and may not change its
      // groups any more. The shared group is set as a supplementary one and the account's own as
      // primary, so a new file that belongs to the shared group got it from the folder or from the
      // engine, not from the process's primary group.
      if (setgroups(1, &group) == 0 && setgid(account.gid) == 0 && setuid(account.uid) == 0 &&
          sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db, "SELECT count(*) FROM classes", nullptr, nullptr, nullptr) ==
              SQLITE_OK) {
        answer = 'r';
      }
      // Sent on failure too, as 'e', after which the child waits for its release just as on
      // success. _exit is used because a forked copy of the test process must not run its exit
      // handlers or flush its buffered output a second time.
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      char ignored;
      // Blocks until the parent closes release_fd_ or ends itself; either one closes the pipe.
      while (read(release[0], &ignored, 1) > 0) {
      }
      // Closing the last connection to a database in WAL mode also removes its -wal and -shm, so
      // the next program to open it makes them anew.
      sqlite3_close(db);
      _exit(0);
    }
    // Without this the read below would hang if the child died before answering. With the parent's
    // write end closed it returns 0 instead, and ready_ stays false.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char answer = 0;
    ready_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'r';
    close(ready[0]);
  }
  ~HeldConnection() { Release(); }
  bool ready() const { return ready_; }
  // Closing comes before waiting, since the child exits only once its pipe ends. When this returns
  // the child has closed its database, so the files beside it can be checked at once. Both members
  // go back to -1, which makes a second call, such as the destructor's after an explicit Release,
  // do nothing.
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool ready_ = false;
};

// The default value doubles as "no such file", because OwnedBy returns it when lstat fails. Tests
// compare with Owned{} to say that a file must be absent.
struct Owned {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;
  bool operator==(const Owned& other) const {
    return uid == other.uid && gid == other.gid && mode == other.mode;
  }
};

// Lets a failed EXPECT_EQ print modes the way chmod takes them: 1528 is shown as 02770. The stream
// is put back to decimal because std::oct would otherwise stick for later numbers.
std::ostream& operator<<(std::ostream& out, const Owned& owned) {
  return out << "uid " << owned.uid << " gid " << owned.gid << " mode 0" << std::oct << owned.mode
             << std::dec;
}

// lstat reports on a symbolic link itself, not on its target. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so a shared folder reads as 02770 and not 0770.
Owned OwnedBy(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {};
  return {info.st_uid, info.st_gid, static_cast<unsigned>(info.st_mode & 07777)};
}

class AdminPermissionsTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // Other accounts have to enter this folder to run the copies in it.
    ASSERT_EQ(chmod(tools_.path().c_str(), 0755), 0);
    // Stored under its soname because that is the name the dynamic loader looks for in
    // LD_LIBRARY_PATH, which As points at this folder.
    ReachableCopy(CAWVAPI_LIBRARY, CAWVAPI_SONAME);
  }

  // A copy of the file at path in tools_, named name (else as it is named),
  // that every account may read and run.
  std::string ReachableCopy(const std::string& path, std::string name = "") const {
    // An empty name means the last component of path, so /build/bin/tool is copied to tool in
    // tools_.
    if (name.empty()) name = std::filesystem::path(path).filename();
    std::string copy = tools_.Join(name);
    // Each file is copied once per test and later calls return the same path. Two sources with the
    // same file name would share the first one's copy.
    if (!std::filesystem::exists(copy)) {
      std::filesystem::copy_file(path, copy);
      std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy;
  }

  // The parent of the repository directory: /tmp/w/home gives /tmp/w. Tests change its mode to
  // decide whether other accounts can reach home() at all.
  std::string WorkDir() const { return home().substr(0, home().rfind('/')); }

  ProcessResult AdminAs(const Account& account, const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt) const {
    return As(account, CAWVADMIN_PATH, args, input);
  }

  // Runs a copy of program (and of the client library) that the throwaway
  // accounts may read: the build tree may lie under a folder that only its
  // owner may enter, such as root's home.
  ProcessResult As(const Account& account, const std::string& program,
                   const std::vector<std::string>& args,
                   const std::optional<std::string>& input = std::nullopt) const {
    ProcessOptions options;
    options.program = FindTool("setpriv");
    // setpriv switches the ids and then executes the program in its place, so the exit code and
    // output are the program's own. --init-groups loads the account's supplementary groups from
    // the group database; without it the account would not act as a member of the shared group.
    options.args = {"--reuid",       std::to_string(account.uid),
                    "--regid",       std::to_string(account.gid),
                    "--init-groups", ReachableCopy(program)};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = Environment();
    options.env["LD_LIBRARY_PATH"] = tools_.path();
    options.stdin_data = input;
    // The test's own working directory may be closed to the account, while / can be entered by
    // all.
    options.cwd = "/";
    return RunProcess(options);
  }

  void RunAs(const Account& account, const Step& step) const {
    SCOPED_TRACE(account.name + ": " + Describe(step.args));
    ExpectResult(step, AdminAs(account, step.args, step.input));
  }

  // Makes the repository directory, owned by `owner`, in a work directory
  // that everybody may pass through.
  void MakeHome(const Account& owner, mode_t mode) const {
    // Others may pass through by name but not list the directory.
    ASSERT_EQ(chmod(WorkDir().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(home().c_str(), 0700), 0);
    ASSERT_EQ(chown(home().c_str(), owner.uid, owner.gid), 0);
    // Set by chmod because the mode given to mkdir is cut by the umask, and done last so that the
    // change of owner cannot alter it.
    ASSERT_EQ(chmod(home().c_str(), mode), 0);
  }

  // `create NAME --group` by `owner`, then a user, a class, an object and a
  // status text; fails the test when any step does.
  void MakeSharedRepository(const ThrowawayAccounts& accounts, const std::string& name) const {
    // Account a is the owner throughout; b is the member who comes to the repository afterwards.
    const Account& owner = accounts.a;
    std::vector<std::string> create = {"create", name, "--group", accounts.group};
    create.insert(create.end(), kCheapCost.begin(), kCheapCost.end());
    // The second half of each pair is standard input, which only the user step needs. The order
    // counts: the class must exist before an object of it can be added.
    for (const auto& [args, input] :
         std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
             {create, {}},
             {{"user", "add", name, "alice", "--password-stdin"}, "Member-Pass-1\n"},
             {{"class", "add", name, "Host"}, {}},
             {{"object", "add", name, "Host", "h1"}, {}},
             {{"status", "add", name, "Running", "3"}, {}}}) {
      SCOPED_TRACE(Describe(args));
      ProcessResult result = AdminAs(owner, args, input);
      ASSERT_EQ(result.exit_code, 0) << result.err;
    }
  }

 private:
  TempDir tools_;  // what ReachableCopy copies
};

// A macro and not a function, because GTEST_SKIP and ASSERT_EQ return from the function they stand
// in, which has to be the test itself. It also declares `accounts` in the test's scope, so the
// accounts live until the test body ends.
#define NEED_ACCOUNTS(accounts)                                      \
  if (std::string why = ThrowawayAccounts::WhyNot(); !why.empty()) { \
    GTEST_SKIP() << why;                                             \
  }                                                                  \
  ThrowawayAccounts accounts;                                        \
  ASSERT_EQ(accounts.error, "")

// Each case spoils one thing in a fresh repository and expects a reading and a changing command to
// be refused with the same words.
TEST_F(AdminPermissionsTest, RefusalsNameThePathItsModeAndItsOwner) {
  const std::string me = AccountName(geteuid());
  struct Case {
    const char* what;
    // Set where the spoiling gives a file to another account, which takes root.
    bool needs_root;
    // Called after the repository has been created, while err is built before. That works because
    // home() and db name the same paths in each case.
    std::function<void()> spoil;
    std::string err;
  };
  const std::string db = RepositoryFile("demo");
  const Case cases[] = {
      {"home 1777", false, [&] { chmod(home().c_str(), 01777); },
       "cawvadmin: repository \"demo\": refusing " + home() + " (mode 1777, owner " + me +
           "): others may write to it\n"},
      {"-wal 0666", false,
       [&] {
         // The mode is set again with fchmod because open applies the umask: with 022, asking for
         // 0666 would give 0644, which nobody else may write.
         int fd = open((db + "-wal").c_str(), O_WRONLY | O_CREAT, 0600);
         fchmod(fd, 0666);
         close(fd);
       },
       "cawvadmin: repository \"demo\": refusing " + db + "-wal (mode 0666, owner " + me +
           "): others may write to it\n"},
      {"-wal of another account", true,
       [&] {
         // The mode stays at 0600, so the foreign owner is the one thing left to object to.
         int fd = open((db + "-wal").c_str(), O_WRONLY | O_CREAT, 0600);
         fchown(fd, kNobody, 0);
         close(fd);
       },
       "cawvadmin: repository \"demo\": refusing " + db + "-wal (mode 0600, owner " +
           AccountName(kNobody) +
           "): it belongs to neither the repository file's owner nor root\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves out this case alone, so the other two are still checked without root.
    if (c.needs_root && geteuid() != 0) continue;
    // Starts over, so that what the previous case spoiled cannot cause this one's refusal.
    std::filesystem::remove_all(home());
    CreateRepository("demo");
    c.spoil();
    // The second command must meet the same refusal, which also shows that the first one neither
    // repaired nor removed what it objected to.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"class", "list", "demo"}, {"class", "add", "demo", "Disk"}}) {
      SCOPED_TRACE(Describe(args));
      ProcessResult result = Admin(args);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST_F(AdminPermissionsTest, AKilledCreateLeavesNoRepositoryAndBlocksNoName) {
  for (const char* point : {"before-close", "before-rename"}) {
    SCOPED_TRACE(point);
    std::filesystem::remove_all(home());
    ProcessOptions options;
    options.program = CAWVADMIN_PATH;
    options.args = {"create", "demo"};
    options.args.insert(options.args.end(), kCheapCost.begin(), kCheapCost.end());
    options.env = Environment();
    // Makes the create process die at the named point of its work.
    options.env["CAWV_TEST_CREATE_KILL"] = point;
    ProcessResult killed = RunProcess(options);
    // Proves that the point was reached: a create that took no notice of the variable would end
    // normally, and the checks below would say nothing about a killed one.
    ASSERT_EQ(killed.term_signal, SIGKILL) << killed.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home())) {
      left.push_back(entry.path().filename().string());
    }
    // The kill has to leave something behind, or the name check below would pass on an empty list.
    // rfind with position 0 tests whether the name starts with the prefix.
    ASSERT_FALSE(left.empty());
    for (const std::string& name : left) EXPECT_EQ(name.rfind(".demo.db.tmp-", 0), 0u) << name;
    RunSteps({
        {{"class", "list", "demo"}, {}, 1, "", "cawvadmin: no repository named \"demo\"\n"},
        {{"class", "add", "demo", "Host"}, {}, 1, "", "cawvadmin: no repository named \"demo\"\n"},
    });
    // The same name must be free again although the leftover still lies in the folder.
    CreateRepository("demo");
    std::vector<std::string> now;
    for (const auto& entry : std::filesystem::directory_iterator(home())) {
      now.push_back(entry.path().filename().string());
    }
    // The leftover is expected to stay, so the folder holds what was there before plus this one
    // name.
    left.push_back("demo.db");  // and no -wal, -shm or dot file of its own
    // directory_iterator gives names in no particular order, so both lists are sorted before they
    // are compared.
    std::sort(left.begin(), left.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, left);
    RunSteps({{{"class", "add", "demo", "Host"}, {}, 0, "added class Host\n"},
              {{"class", "list", "demo"}, {}, 0, "CLASS\nHost\n"}});
  }
}

TEST_F(AdminPermissionsTest, CreateWithAGroupSaysWhyItCannot) {
  // Stands before NEED_ACCOUNTS so that it is still checked where the rest of the test is skipped.
  RunSteps({{{"create", "x", "--group", "cwv-no-such-group"},
             {},
             1,
             "",
             "cawvadmin: no group named \"cwv-no-such-group\"\n"}});
  NEED_ACCOUNTS(accounts);
  ASSERT_EQ(chmod(WorkDir().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(home().c_str(), 0755), 0);
  // Repeats the mode because the umask may have taken bits from the one given to mkdir, and the
  // expected message quotes 0755.
  ASSERT_EQ(chmod(home().c_str(), 0755), 0);
  // In the first case the folder would be refused as well, since it is root's and not setgid. The
  // membership message there shows that membership is checked first.
  struct Case {
    const Account* as;
    std::string group;
    std::string err;
  } cases[] = {
      {&accounts.b, "root",
       "cawvadmin: repository \"x\": you are not a member of group \"root\"\n"},
      {&accounts.a, accounts.group,
       "cawvadmin: repository \"x\": cannot share " + home() + " (mode 0755, owner " +
           AccountName(0) + ", group " + getgrgid(0)->gr_name + ") with group " + accounts.group +
           ": it is not yours, and not a setgid directory of that group of mode 2770\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as->name + " --group " + c.group);
    ProcessResult result = AdminAs(*c.as, {"create", "x", "--group", c.group});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    // A refused create must leave no temporary file and must not have changed the folder's owner,
    // group or mode on the way.
    EXPECT_TRUE(std::filesystem::is_empty(home()));
    EXPECT_EQ(OwnedBy(home()), (Owned{0, 0, 0755}));
  }
}

TEST_F(AdminPermissionsTest, EveryMemberOfTheGroupUsesASharedRepository) {
  NEED_ACCOUNTS(accounts);
  const gid_t group = accounts.group_id;
  MakeHome(accounts.a, 0700);
  MakeSharedRepository(accounts, "shared");
  const std::string db = RepositoryFile("shared");
  // The folder started as 0700 with a's primary group, so both the group and the mode here are the
  // work of `create --group`. The setgid bit hands the shared group on to files made in the folder
  // later.
  EXPECT_EQ(OwnedBy(home()), (Owned{accounts.a.uid, group, 02770}));
  EXPECT_EQ(OwnedBy(db), (Owned{accounts.a.uid, group, 0660}));

  // The engine's files as the second member's program makes them: its own,
  // of the folder's group, of the file's mode.
  HeldConnection held(accounts.b, group, db);
  ASSERT_TRUE(held.ready());
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_EQ(OwnedBy(db + suffix), (Owned{accounts.b.uid, group, 0660})) << suffix;
  }
  // Runs while b's connection is open, so a has to write through a -wal and -shm that belong to b.
  // With any mode narrower than 0660 on them, a's update would fail.
  for (const Account* account : {&accounts.a, &accounts.b}) {
    SCOPED_TRACE(account->name);
    ProcessResult updated =
        As(*account, CAWV_UPDATE_PROBE, {"shared", "alice", "Member-Pass-1", "Host", "h1", "2"});
    EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
    ProcessResult listed = AdminAs(*account, {"class", "list", "shared"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "CLASS\nHost\n");
  }
  // Has to come before root connects: files that already exist would be reused and would still
  // belong to b.
  held.Release();

  // Root's connection gives them the owner and group of the file instead.
  sqlite3* root = nullptr;
  // The test process is root here and opens the file directly. SQLite running as root gives the
  // -wal and -shm it makes to the owner of the database file.
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &root, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(root, "SELECT count(*) FROM classes", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_EQ(OwnedBy(db + suffix), (Owned{accounts.a.uid, group, 0660})) << suffix;
  }
  sqlite3_close(root);

  ProcessResult history =
      AdminAs(accounts.b, {"--json", "object", "history", "shared", "Host", "h1"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  EXPECT_EQ(nlohmann::json::parse(history.out).size(), 4u);
}

TEST_F(AdminPermissionsTest, AnotherMemberMayReadAFileItMayNotWrite) {
  NEED_ACCOUNTS(accounts);
  MakeHome(accounts.a, 0700);
  const std::string owner = accounts.a.name;
  // With 0640 the second member reads through the group. With 0444 even the owner has no write
  // permission.
  for (unsigned mode : {0640u, 0444u}) {
    char octal[8];
    // Four digits with a leading zero, so 0640 gives the name ro0640, which the later part of the
    // test uses again.
    std::snprintf(octal, sizeof octal, "%04o", mode);
    std::string name = std::string("ro") + octal;
    SCOPED_TRACE(name);
    MakeSharedRepository(accounts, name);
    // The mode is narrowed only after all the adding is done, since those steps have to write to
    // the file.
    ASSERT_EQ(chmod(RepositoryFile(name).c_str(), mode), 0);
    const std::vector<std::string> reading[] = {
        {"user", "list", name},
        {"class", "list", name},
        {"status", "list", name},
        {"object", "list", name},
        {"object", "show", name, "Host", "h1"},
        {"object", "history", name, "Host", "h1"},
        {"object", "export", name},
    };
    for (const std::vector<std::string>& args : reading) {
      SCOPED_TRACE(Describe(args));
      ProcessResult result = AdminAs(accounts.b, args);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.err, "");
    }
    // Owned{} means absent: seven reading commands must not leave either file behind.
    for (const char* suffix : {"-wal", "-shm"}) {
      EXPECT_EQ(OwnedBy(RepositoryFile(name) + suffix), Owned{}) << suffix;
    }
    // One text serves all the changing commands, so none of them may get far enough to fail with a
    // message of its own.
    const std::string refused = "cawvadmin: repository \"" + name +
                                "\": permission denied: " + RepositoryFile(name) + " (mode " +
                                octal + ", owner " + owner + ", group " + accounts.group +
                                "): you may read it but not change it\n";
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"class", "add", name, "Disk"},
             {"status", "add", name, "Stopped", "4"},
             {"object", "add", name, "Host", "h2"},
             {"user", "remove", name, "alice"},
             // Refused before a password is read.
             {"user", "passwd", name, "alice", "--password-stdin"},
             {"user", "add", name, "carol", "--password-stdin"},
         }) {
      SCOPED_TRACE(Describe(args));
      ProcessResult result = AdminAs(accounts.b, args);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, refused);
    }
  }

  // The reader left no -wal or -shm of its own, which the owner could not
  // write: the owner still changes its repository. Read beside the owner's
  // open connection, and in a folder the reader may not write, too.
  const std::string db = RepositoryFile("ro0640");
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_EQ(OwnedBy(db + suffix), Owned{}) << suffix;
  RunAs(accounts.a, {{"class", "add", "ro0640", "Disk"}, {}, 0, "added class Disk\n"});
  {
    // Now the -wal and -shm exist and belong to the owner, so the reader has to use the ones it
    // finds.
    HeldConnection held(accounts.a, accounts.group_id, db);
    ASSERT_TRUE(held.ready());
    RunAs(accounts.b, {{"class", "list", "ro0640"}, {}, 0, "CLASS\nDisk\nHost\n"});
  }
  // Takes the group's write permission off the folder and keeps the setgid bit; the reader can
  // still list and enter it.
  ASSERT_EQ(chmod(home().c_str(), 02750), 0);
  RunAs(accounts.b, {{"class", "list", "ro0640"}, {}, 0, "CLASS\nDisk\nHost\n"});
  // Opened for reading only, in a folder the reader may not write: it
  // makes nothing there, neither -wal nor -shm nor any lock file.
  auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> before = listing();
  // h1 is the one object there is, because adding h2 was refused above.
  RunAs(accounts.b, {{"object", "list", "ro0640", "--name", "h*", "--limit", "1"},
                     {},
                     0,
                     "CLASS  NAME  SEVERITY          STATUS  UPDATED\n"
                     "Host   h1    0 (Normal Green)  0       never\n"});
  EXPECT_EQ(listing(), before);
  RunAs(accounts.a, {{"class", "add", "ro0640", "Net"}, {}, 0, "added class Net\n"});

  // What a reader's engine leaves when it makes them (a reader of an older
  // version of this tool, say): the owner is told which file stops it.
  for (const char* suffix : {"-wal", "-shm"}) {
    // O_EXCL makes this fail if the file already exists, so it also confirms that the commands
    // before left none. The mode lets the owner read the file through the group but not write it.
    int fd = open((db + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, accounts.b.uid, accounts.group_id), 0);
    ASSERT_EQ(fchmod(fd, 0640), 0);
    close(fd);
  }
  // Both files stand in the way, and the message names the -wal.
  RunAs(accounts.a,
        {{"class", "add", "ro0640", "Ops"},
         {},
         1,
         "",
         "cawvadmin: repository \"ro0640\": cannot add the class: permission denied: " + db +
             "-wal (mode 0640, owner " + accounts.b.name + ", group " + accounts.group + ")\n"});
}

TEST_F(AdminPermissionsTest, AnotherUsersPrivateRepositoryIsDeniedOrRefused) {
  NEED_ACCOUNTS(accounts);
  ASSERT_EQ(chmod(WorkDir().c_str(), 0711), 0);
  CreateRepository("prod");  // as root: home 0700
  // The account can reach the folder but not enter it, so the message can quote the folder's mode,
  // owner and group.
  ProcessResult denied = AdminAs(accounts.b, {"class", "list", "prod"});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "cawvadmin: repository \"prod\": permission denied: " + home() +
                            " (mode 0700, owner " + AccountName(0) + ", group " +
                            std::string(getgrgid(0)->gr_name) + ")\n");
  // With the directory above closed, the account cannot even look up home(). The message therefore
  // gives no mode or owner and says where the search stopped.
  ASSERT_EQ(chmod(WorkDir().c_str(), 0700), 0);
  RunAs(accounts.b, {{"class", "list", "prod"},
                     {},
                     1,
                     "",
                     "cawvadmin: repository \"prod\": permission denied: " + home() +
                         " (a directory above it may not be searched)\n"});
  // Opened again so that account a can get as far as the planted -wal below.
  ASSERT_EQ(chmod(WorkDir().c_str(), 0711), 0);

  // A -wal planted by someone the file's owner does not share it with.
  ASSERT_EQ(chown(home().c_str(), accounts.a.uid, accounts.a.gid), 0);
  ASSERT_EQ(chown(RepositoryFile("prod").c_str(), accounts.a.uid, accounts.a.gid), 0);
  int fd = open((RepositoryFile("prod") + "-wal").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, accounts.b.uid, accounts.b.gid), 0);
  close(fd);
  // Account a owns both the folder and the repository file, so nothing but the owner of the -wal
  // can be the reason for the refusal.
  ProcessResult refused = AdminAs(accounts.a, {"class", "list", "prod"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "cawvadmin: repository \"prod\": refusing " + RepositoryFile("prod") +
                             "-wal (mode 0600, owner " + accounts.b.name +
                             "): it belongs to neither the repository file's owner nor root\n");
}

}  // namespace
}  // namespace cawv::test
