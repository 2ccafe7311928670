// The file steps of a local repository: making one, sharing it with a
// group, and a consistent copy of it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "admin_rules.h"
#include "local_repository.h"
#include "local_settings.h"
#include "names.h"
#include "paths.h"
#include "schema.h"
#include "sqlite_session.h"
#include "temporary_file.h"
#include "trust.h"

namespace cawv {
namespace {

void RemoveRepositoryFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

// The folder a backup was built in, with whatever the engine left there.
void RemovePrivateFolder(const std::string& folder, const std::string& copy) {
  RemoveRepositoryFiles(copy);
  unlink((copy + "-journal").c_str());
  rmdir(folder.c_str());
}

// A test aid: with CAWV_TEST_CREATE_KILL=POINT a create kills itself there,
// as a power cut or kill -9 would, so that tests can see what it leaves.
void KillForTestAt(const char* point) {
  const char* wanted = std::getenv("CAWV_TEST_CREATE_KILL");
  if (wanted != nullptr && std::strcmp(wanted, point) == 0) raise(SIGKILL);
}

gid_t GroupNamed(std::string_view name) {
  std::vector<char> buffer(kGroupEntryBufferSize);
  struct group entry;
  struct group* found = nullptr;
  std::string text(name);
  if (getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    throw RepositoryError("no group named " + Quoted(name));
  }
  return found->gr_gid;
}

// Makes the folder a setgid one of `group`, 2770, so that every member may
// add the engine's -wal and -shm and they carry that group. Only a folder
// this user makes or owns is changed; one that is already shared that way
// is taken as it is.
void ShareHome(std::string_view name, const std::string& home, gid_t group,
               const std::string& group_name) {
  struct stat info;
  if (stat(home.c_str(), &info) != 0) {
    // The folders above must let the group's members through to it.
    std::size_t slash = home.find_last_of('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(home.substr(0, slash), 0711);
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
      throw RepositoryError(SystemError("cannot create the directory", home, errno));
    }
    if (stat(home.c_str(), &info) != 0) {
      throw RepositoryError(SystemError("cannot read", home, errno));
    }
  }
  if (!S_ISDIR(info.st_mode)) throw RepositoryError(home + " exists and is not a directory");
  if (info.st_uid == geteuid()) {
    if (chown(home.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        chmod(home.c_str(), 02770) != 0) {
      throw RepositoryError(SystemError("cannot share with group " + group_name, home, errno));
    }
    return;
  }
  bool shared = info.st_gid == group && (info.st_mode & S_ISGID) != 0 &&
                (info.st_mode & 070) == 070 && (info.st_mode & S_IWOTH) == 0;
  if (!shared) {
    throw RepositoryError(RepositoryMessage(
        name, "cannot share " + DescribeFile(home, true) + " with group " + group_name +
                  ": it is not yours, and not a setgid directory of that group of mode 2770"));
  }
}

// Fills the new file `temporary` with the tables and the settings; returns
// the seconds its one hash took.
double FillNewFile(std::string_view name, const std::string& temporary, const PasswordCost& cost) {
  SqliteSession session;
  session.name = std::string(name);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  session.db.reset(raw);
  session.Expect(rc, SQLITE_OK, "cannot open");
  SetBusyWait(raw);
  // WAL lets readers go on while a writer holds the lock; the mode is kept
  // in the file, so every later connection uses it too.
  session.Expect(Exec(raw, "PRAGMA journal_mode = WAL"), SQLITE_OK, "cannot set WAL mode");
  session.Expect(Exec(raw, "PRAGMA foreign_keys = ON"), SQLITE_OK, "cannot enable foreign keys");
  session.Expect(Exec(raw, "BEGIN IMMEDIATE"), SQLITE_OK, "cannot begin");
  session.Expect(CreateSchema(raw), SQLITE_OK, "cannot create the tables");
  double seconds = 0;
  PutSetting(session, "password_ops", std::to_string(cost.ops));
  PutSetting(session, "password_memory", std::to_string(cost.memory));
  PutSetting(session, "unknown_user_hash", UnknownUserHash(cost, &seconds));
  session.Expect(Exec(raw, "COMMIT"), SQLITE_OK, "cannot commit");
  KillForTestAt("before-close");
  // The last connection's close checkpoints the -wal into the file and
  // removes it and the -shm, so the file alone is moved into place.
  if (sqlite3_close(session.db.release()) != SQLITE_OK) {
    throw RepositoryError(RepositoryMessage(name, "cannot close " + temporary));
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (PathExists(temporary + suffix)) {
      throw RepositoryError(RepositoryMessage(name, "the engine left " + temporary + suffix));
    }
  }
  return seconds;
}

}  // namespace

LocalRepository LocalRepository::Create(const std::string& home, std::string_view name,
                                        const PasswordCost& cost, std::string_view group) {
  CheckRepositoryName(name);
  CheckPasswordCost(cost);
  std::string path = RepositoryPath(home, name);
  std::optional<gid_t> shared_group;
  if (!group.empty()) {
    shared_group = GroupNamed(group);
    if (geteuid() != 0 && !InGroup(*shared_group)) {
      throw RepositoryError(
          RepositoryMessage(name, "you are not a member of group " + Quoted(group)));
    }
    ShareHome(name, home, *shared_group, std::string(group));
  } else {
    MakeDirectories(home);
  }
  TrustCheck home_check = CheckRepositoryHome(name, home);
  if (home_check.verdict != TrustVerdict::kTrusted) throw RepositoryError(home_check.reason);
  if (PathExists(path)) throw RepositoryError(RepositoryExists(name));

  // Stale temporary files are left for the user to remove, since only the
  // name tells they are stale.
  std::string temporary;
  int fd = CreateTemporaryFile(name, home, ".db", &temporary);
  // SQLite gives its -wal and -shm files the owner, group and mode of this
  // one, whatever the umask.
  bool prepared = fchmod(fd, shared_group ? 0660 : 0600) == 0 &&
                  (!shared_group || fchown(fd, static_cast<uid_t>(-1), *shared_group) == 0);
  int error = errno;
  close(fd);
  if (!prepared) {
    unlink(temporary.c_str());
    throw RepositoryError(SystemError("cannot set the mode of", temporary, error));
  }
  double hash_seconds = 0;
  try {
    hash_seconds = FillNewFile(name, temporary, cost);
    KillForTestAt("before-rename");
    error = MoveIntoPlace(temporary, path);
    if (error == EEXIST) throw RepositoryError(RepositoryExists(name));
    if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
  } catch (...) {
    RemoveRepositoryFiles(temporary);
    throw;
  }
  LocalRepository created = Open(home, name);
  created.set_last_hash_seconds(hash_seconds);
  return created;
}

void LocalRepository::Backup(const std::string& path) const {
  if (path.empty()) throw RepositoryError("the backup file name is empty");
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) throw RepositoryError(path + " exists");
  // Whoever opens the backup later would read a -wal or -journal beside it
  // into it, whoever put it there: refuse rather than leave a backup that
  // is not what was copied.
  auto refuse_side_files = [&path]() {
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
      std::string side = path + suffix;
      if (PathExists(side)) {
        throw RepositoryError(side + " exists: it would be read into the backup; remove it" +
                              " or choose another name");
      }
    }
  };
  refuse_side_files();
  // Built in a folder of its own (0700) beside the backup and moved into
  // place complete: a failed or killed backup leaves no file that could be
  // taken for one, and the engine's -journal and -wal of the copy live
  // where nobody else may put or change a file, even when the backup's
  // folder is one that others can write.
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string private_folder = (folder == "/" ? "" : folder) + "/.cawv-backup-XXXXXX";
  if (mkdtemp(private_folder.data()) == nullptr) {
    throw RepositoryError(SystemError("cannot create", path, errno));
  }
  std::string temporary = private_folder + "/copy.db";
  const std::string& name = sqlite().name;
  SqliteHandle copy;
  try {
    // The copy holds password hashes: private to this user, whatever the umask.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw RepositoryError(SystemError("cannot create", temporary, errno));
    bool prepared = fchmod(fd, 0600) == 0;
    int error = errno;
    close(fd);
    if (!prepared) throw RepositoryError(SystemError("cannot set the mode of", temporary, error));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    copy.reset(raw);
    if (rc != SQLITE_OK) throw RepositoryError("cannot open " + temporary);
    auto fail = [&](const char* what) {
      throw RepositoryError(
          RepositoryMessage(name, std::string(what) + ": " + LastError(copy.get()).message));
    };
    // One step copies every page within one read transaction: a snapshot,
    // which writers in WAL mode do not have to wait for.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", sqlite().db.get(), "main");
    if (backup == nullptr) fail("cannot begin the backup");
    rc = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
      if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        throw RepositoryError(RepositoryMessage(name, "busy; try again"));
      }
      fail("cannot copy");
    }
    // The copy is one self-contained file; it goes back to WAL mode like
    // any repository when it is restored and opened.
    if (Exec(copy.get(), "PRAGMA journal_mode = DELETE") != SQLITE_OK) fail("cannot finish");
    {
      Statement check(copy.get(), "PRAGMA quick_check");
      if (check.Step() != SQLITE_ROW || check.Text(0) != "ok") fail("the copy does not check");
    }
    if (sqlite3_close(copy.release()) != SQLITE_OK) {
      throw RepositoryError("cannot close " + temporary);
    }
    refuse_side_files();
    error = MoveIntoPlace(temporary, path);
    if (error == EEXIST) throw RepositoryError(path + " exists");
    if (error != 0) throw RepositoryError(SystemError("cannot move into place", path, error));
  } catch (...) {
    copy.reset();
    RemovePrivateFolder(private_folder, temporary);
    throw;
  }
  RemovePrivateFolder(private_folder, temporary);
}

}  // namespace cawv
