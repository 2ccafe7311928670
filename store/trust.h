// Whether the files of a repository can be trusted: a repository is used
// only when nobody outside its owner and its group can have written it, its
// folder, or the engine's -wal and -shm files beside it. Both the client
// library and the admin side ask here before the engine opens anything, for
// the files of each kind of store: a local repository's file, a server
// repository's descriptor and the folder of a server's socket.
#ifndef CAWV_STORE_TRUST_H_
#define CAWV_STORE_TRUST_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace cawv {

enum class TrustVerdict {
  kTrusted,
  kMissing,  // no folder or no repository file
  kRefused,  // something others may have written; `reason` names it
  kDenied,   // this user may not read it; `reason` names what
};

struct TrustCheck {
  TrustVerdict verdict = TrustVerdict::kMissing;
  // For kRefused and kDenied, a sentence for the admin tool, e.g.
  // `repository "w1": refusing /tmp/x (mode 1777, owner root): others may write to it`.
  std::string reason;
  // For kTrusted: whether this user may write the repository file.
  bool writable = false;
  // For kTrusted and not writable: because its file system is mounted
  // read-only, not for want of permission.
  bool read_only_file_system = false;
};

// Checks <home>/<name>.db, its folder and its -wal and -shm, with a handful
// of stat calls. Links are never followed for the files (a link in place of
// any of them is refused); the folder itself may be reached through one.
// The engine opens the file by its path right after this returns: a file
// swapped in between is not seen, which only someone who may write the
// folder can do, and such a folder is refused here.
TrustCheck CheckRepositoryFiles(std::string_view name, const std::string& home,
                                const std::string& path);

// The folder's part of the check alone, before a repository is created
// there by this user.
TrustCheck CheckRepositoryHome(std::string_view name, const std::string& home);

// Whether this user may write a server repository's descriptor into the
// folder: only its owner or root may, since nobody else's descriptor would
// be used (CheckDescriptorFile). A folder that does not exist yet passes.
TrustCheck CheckDescriptorHomeOwner(std::string_view name, const std::string& home);

// The checks of CheckRepositoryFiles for the descriptor of a server
// repository, and more: since it decides where every sign-on's password
// goes, nobody but its owner may write it (group-readable is fine), and
// its owner is the folder's owner or root.
TrustCheck CheckDescriptorFile(std::string_view name, const std::string& home,
                               const std::string& path);

// The folder of a server's Unix-domain socket, as a repository folder is
// checked, against the owner of the socket in it (`socket`, which may not
// be there yet); a folder that is not there is refused.
TrustCheck CheckSocketFolder(std::string_view name, const std::string& folder,
                             const std::string& socket);

// "(mode 0640, owner alice, group cawv)" as the messages show a file.
std::string DescribeFile(const std::string& path, bool with_group);

// Whether the calling process has `group` among its groups.
bool InGroup(gid_t group);

}  // namespace cawv

#endif  // CAWV_STORE_TRUST_H_
