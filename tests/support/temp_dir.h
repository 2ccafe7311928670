// A scratch directory for one test. It is removed when the test passes and
// kept, with its path printed, when the test fails.
#ifndef CAWV_TESTS_SUPPORT_TEMP_DIR_H_
#define CAWV_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace cawv::test {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_SUPPORT_TEMP_DIR_H_
