/*
 * Mounts a small tmpfs that a test can fill, empty or make read-only, and detaches it in the
 * destructor. The constructor does not throw: it leaves the reason in failure_, which also tells
 * the destructor whether there is a mount to undo.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cawv::test {

SmallDisk::SmallDisk(const std::string& dir, std::size_t bytes) : dir_(dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    failure_ = "mkdir " + dir + ": " + std::strerror(errno);
    return;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = "mount -t tmpfs " + dir + ": " + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  if (failure_.empty()) umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::Fill() {
  int fd = open((dir_ + "/.fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // Only running out of space counts as full; another write error makes Fill return false.
  bool full = errno == ENOSPC;
  // The last partial block too.
  while (full && write(fd, block.data(), 1) > 0) {
  }
  close(fd);
  return full;
}

void SmallDisk::Unfill() { unlink((dir_ + "/.fill").c_str()); }

bool SmallDisk::MakeReadOnly() {
  // A remount replaces the flags, so nosuid and nodev are given again to keep them.
  return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
               nullptr) == 0;
}

}  // namespace cawv::test
