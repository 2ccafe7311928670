/*
 * Decides from owners, modes and links whether a repository's files may be opened, without reading
 * their content. CheckRepositoryFiles is the core: it judges the folder through CheckHome, then
 * the file, then its side files through CheckSideFile, and stops at the first verdict other than
 * kTrusted. CheckDescriptorFile adds stricter ownership rules on top, while CheckRepositoryHome
 * and CheckSocketFolder reuse CheckHome with another owner to compare. Refuse and Deny put the
 * words for the user into the result. No state is kept between calls, so each check asks the file
 * system anew.
 */
#include "trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "paths.h"

namespace cawv {
namespace {

// Falls back to the number, since a file can belong to an ID without an account; getpwuid_r then
// returns 0 but leaves `found` null.
std::string AccountName(uid_t uid) {
  std::vector<char> buffer(kAccountEntryBufferSize);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(kGroupEntryBufferSize);
  struct group entry;
  struct group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// Whether account `uid` has `gid` as its primary group or is listed in it.
bool AccountInGroup(uid_t uid, gid_t gid) {
  std::vector<char> buffer(kAccountEntryBufferSize);
  struct passwd account;
  struct passwd* found_account = nullptr;
  if (getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found_account) != 0 ||
      found_account == nullptr) {
    return false;
  }
  // The member list of a group usually leaves out accounts that have it as their primary group, so
  // this comes first.
  if (account.pw_gid == gid) return true;
  std::string name = account.pw_name;
  std::vector<char> group_buffer(kGroupEntryBufferSize);
  struct group entry;
  struct group* found = nullptr;
  if (getgrgid_r(gid, &entry, group_buffer.data(), group_buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  for (char** member = entry.gr_mem; *member != nullptr; ++member) {
    if (name == *member) return true;
  }
  return false;
}

// The mask drops the file type and keeps the set-ID and sticky bits: a directory's 041777 becomes
// "1777", a regular file's 0100640 becomes "0640".
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The group is added for denials, where membership may be what the user lacks; refusals leave it
// out.
std::string Describe(const std::string& path, const struct stat& info, bool with_group) {
  std::string text = path + " (mode " + Octal(info.st_mode) + ", owner " + AccountName(info.st_uid);
  if (with_group) text += ", group " + GroupName(info.st_gid);
  return text + ")";
}

std::string Prefix(std::string_view name) { return "repository \"" + std::string(name) + "\": "; }

TrustCheck Refuse(std::string_view name, const std::string& path, const struct stat& info,
                  const std::string& why) {
  return {TrustVerdict::kRefused,
          Prefix(name) + "refusing " + Describe(path, info, false) + ": " + why, false};
}

TrustCheck Deny(std::string_view name, const std::string& path, const struct stat& info) {
  return {TrustVerdict::kDenied, Prefix(name) + "permission denied: " + Describe(path, info, true),
          false};
}

// The folder, against the owner of the file in it (`file`: what that is).
TrustCheck CheckHome(std::string_view name, const std::string& home, const struct stat& info,
                     uid_t file_owner, const char* file = "the repository file") {
  if (!S_ISDIR(info.st_mode)) return {TrustVerdict::kMissing, {}, false};
  // The sticky bit keeps others from removing what is there, not from
  // adding a -wal or -shm of their own before the engine does.
  if ((info.st_mode & S_IWOTH) != 0) return Refuse(name, home, info, "others may write to it");
  // A folder of another account passes only when it is set-group-ID and this process is in its
  // group: with mode 2770 and such a group it passes, with 0770 it needs one of the three trusted
  // owners.
  uid_t me = geteuid();
  bool owner_trusted = info.st_uid == me || info.st_uid == 0 || info.st_uid == file_owner;
  bool shared_with_my_group = (info.st_mode & S_ISGID) != 0 && InGroup(info.st_gid);
  if (!owner_trusted && !shared_with_my_group) {
    return Refuse(name, home, info,
                  std::string("it belongs to neither you, root nor the owner of ") + file);
  }
  // AT_EACCESS tests the effective IDs, as opening the file will; search permission on the folder
  // is enough here.
  if (faccessat(AT_FDCWD, home.c_str(), X_OK, AT_EACCESS) != 0) return Deny(name, home, info);
  return {TrustVerdict::kTrusted, {}, false};
}

// A -wal or -shm: the engine trusts their content as much as the file's.
TrustCheck CheckSideFile(std::string_view name, const std::string& path,
                         const struct stat& repository) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {TrustVerdict::kTrusted, {}, false};
  if (S_ISLNK(info.st_mode)) return Refuse(name, path, info, "it is a symbolic link");
  if (!S_ISREG(info.st_mode)) return Refuse(name, path, info, "it is not a regular file");
  if ((info.st_mode & S_IWOTH) != 0) return Refuse(name, path, info, "others may write to it");
  if (info.st_uid == repository.st_uid || info.st_uid == 0)
    return {TrustVerdict::kTrusted, {}, false};
  // Members of a group the file is shared with may make these whenever
  // they use it; with the folder open to them they could replace the file
  // itself anyway.
  bool shared = (repository.st_mode & (S_IRGRP | S_IWGRP)) != 0;
  // With the repository at mode 0660 and group cawv, a -wal of another cawv member passes; at 0600
  // `shared` is false and the same file is refused.
  if (shared && AccountInGroup(info.st_uid, repository.st_gid)) {
    return {TrustVerdict::kTrusted, {}, false};
  }
  return Refuse(name, path, info,
                shared ? "it belongs to neither the repository file's owner, root nor a member of "
                         "group " +
                             GroupName(repository.st_gid)
                       : "it belongs to neither the repository file's owner nor root");
}

}  // namespace

// The effective group is compared by itself, because getgroups need not list it. A first call with
// size 0 asks for the count; if the second fails, -1 skips the loop and the answer is false.
bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

std::string DescribeFile(const std::string& path, bool with_group) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return path;
  return Describe(path, info, with_group);
}

// No file exists yet to lend an owner, so the caller's own ID stands in and only this user, root
// or a shared group makes the folder acceptable.
TrustCheck CheckRepositoryHome(std::string_view name, const std::string& home) {
  struct stat info;
  if (stat(home.c_str(), &info) != 0) return {TrustVerdict::kMissing, {}, false};
  return CheckHome(name, home, info, geteuid());
}

TrustCheck CheckRepositoryFiles(std::string_view name, const std::string& home,
                                const std::string& path) {
  struct stat home_info;
  if (stat(home.c_str(), &home_info) != 0) {
    if (errno != EACCES) return {TrustVerdict::kMissing, {}, false};
    return {
        TrustVerdict::kDenied,
        Prefix(name) + "permission denied: " + home + " (a directory above it may not be searched)",
        false};
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    // The folder was found but cannot be searched, so whether the file exists is unknown; this is
    // a denial and not kMissing.
    if (errno == EACCES && S_ISDIR(home_info.st_mode)) return Deny(name, home, home_info);
    return {TrustVerdict::kMissing, {}, false};
  }
  TrustCheck home_check = CheckHome(name, home, home_info, info.st_uid);
  if (home_check.verdict != TrustVerdict::kTrusted) return home_check;
  if (S_ISLNK(info.st_mode)) return Refuse(name, path, info, "it is a symbolic link");
  if (!S_ISREG(info.st_mode)) return Refuse(name, path, info, "it is not a regular file");
  if ((info.st_mode & S_IWOTH) != 0) return Refuse(name, path, info, "others may write to it");
  for (const char* suffix : {"-wal", "-shm"}) {
    TrustCheck side = CheckSideFile(name, path + suffix, info);
    if (side.verdict != TrustVerdict::kTrusted) return side;
  }
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return Deny(name, path, info);
  bool writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  // errno is saved before the next statements can change it; it means something only when the
  // write test failed.
  int why = errno;
  TrustCheck trusted = {TrustVerdict::kTrusted, {}, writable};
  trusted.read_only_file_system = !writable && why == EROFS;
  return trusted;
}

TrustCheck CheckDescriptorFile(std::string_view name, const std::string& home,
                               const std::string& path) {
  TrustCheck check = CheckRepositoryFiles(name, home, path);
  if (check.verdict != TrustVerdict::kTrusted) return check;
  struct stat home_info;
  struct stat info;
  // TrustCheck carries no owner or mode, so both paths are looked up again; one gone in the
  // meantime counts as missing.
  if (stat(home.c_str(), &home_info) != 0 || lstat(path.c_str(), &info) != 0) {
    return {TrustVerdict::kMissing, {}, false};
  }
  // Whoever may write it chooses the server that every sign-on's password
  // goes to; readers may share it.
  if ((info.st_mode & S_IWGRP) != 0) {
    return Refuse(name, path, info, "its group may write to it");
  }
  // CheckHome may have accepted the folder because it is the caller's or shared, so the
  // descriptor's owner is compared with the folder's here.
  if (info.st_uid != home_info.st_uid && info.st_uid != 0) {
    return Refuse(name, path, info,
                  "it belongs to neither the owner of " + home + " (" +
                      AccountName(home_info.st_uid) + ") nor root");
  }
  return check;
}

TrustCheck CheckSocketFolder(std::string_view name, const std::string& folder,
                             const std::string& socket) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    return {TrustVerdict::kRefused,
            Prefix(name) + "refusing the server's socket folder " + folder + ": " +
                std::strerror(errno),
            false};
  }
  // CheckHome would call this kMissing without a reason, so it is refused first.
  if (!S_ISDIR(info.st_mode)) return Refuse(name, folder, info, "it is not a folder");
  struct stat socket_info;
  // Without a socket at the path, the caller's own ID is used, which adds no owner beyond those
  // CheckHome accepts.
  uid_t server_owner = geteuid();
  if (lstat(socket.c_str(), &socket_info) == 0 && S_ISSOCK(socket_info.st_mode)) {
    server_owner = socket_info.st_uid;
  }
  return CheckHome(name, folder, info, server_owner, "the server's socket");
}

// A failed stat passes, and so does root whoever owns the folder, matching CheckDescriptorFile,
// which accepts root's descriptors.
TrustCheck CheckDescriptorHomeOwner(std::string_view name, const std::string& home) {
  struct stat info;
  if (stat(home.c_str(), &info) != 0 || info.st_uid == geteuid() || geteuid() == 0) {
    return {TrustVerdict::kTrusted, "", true, false};
  }
  return {TrustVerdict::kRefused,
          Prefix(name) + "a descriptor in " + DescribeFile(home, false) +
              " must belong to the folder's owner or root; create it as one of them",
          false, false};
}

}  // namespace cawv
