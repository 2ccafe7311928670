// A tiny file system of its own for one test: a tmpfs mounted on a folder,
// to see what the tools say when a disk is full or mounted read-only.
// Mounting needs root (CAP_SYS_ADMIN), which CI has.
#ifndef CAWV_TESTS_SUPPORT_SMALL_DISK_H_
#define CAWV_TESTS_SUPPORT_SMALL_DISK_H_

#include <cstddef>
#include <string>

namespace cawv::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` (mode 0700) on `dir`, made if missing.
  SmallDisk(const std::string& dir, std::size_t bytes);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Unmounts it, whatever is still open on it.
  ~SmallDisk();

  // Empty when mounted, else why it could not be.
  const std::string& failure() const { return failure_; }

  // Takes every free block with one file; returns false if it could not.
  bool Fill();
  // Gives the blocks back.
  void Unfill();
  // Mounts it again read-only; returns false if it could not.
  bool MakeReadOnly();

 private:
  std::string dir_;
  std::string failure_;
};

}  // namespace cawv::test

// Skips the test when the disk could not be mounted, naming why; under
// CI=true, where the tests run as root, that fails it instead.
#define CAWV_REQUIRE_MOUNTED(disk)                                              \
  do {                                                                          \
    if (!(disk).failure().empty()) {                                            \
      const char* ci = std::getenv("CI");                                       \
      if (ci != nullptr && std::string(ci) == "true") {                         \
        FAIL() << "cannot mount a small file system: " << (disk).failure();     \
      }                                                                         \
      GTEST_SKIP() << "cannot mount a small file system: " << (disk).failure(); \
    }                                                                           \
  } while (0)

#endif  // CAWV_TESTS_SUPPORT_SMALL_DISK_H_
