// SelectOurObject against the real client library and a real repository.
// The library reads CAWVAPI_FAULTS and CAWVAPI_JOURNAL once per process, so
// each run happens in a child process of its own.
#ifndef CAWV_TESTS_STATUSTOOL_UPDATE_FIXTURE_H_
#define CAWV_TESTS_STATUSTOOL_UPDATE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "local_repository.h"
#include "support/temp_dir.h"

namespace calvorn2_test {

struct SelectArgs {
  std::string class_name = "Host";
  std::string object_name = "host1";
  int32_t severity = 5;
  std::string status_text = "Running";
};

struct SelectRun {
  // SelectOurObject's result; 90, 91 or 92 when the kernel start, the
  // sign-on or the criteria allocation before it failed.
  int result = -1;
  std::string trace;                // standard output, with the debug flag set
  std::vector<std::string> calls;   // journal lines after the three setup calls
  std::vector<std::string> pauses;  // "<ms> after <the message traced last>"
  std::string status_text_after;    // the caller's buffer after the call
  uint32_t property_list = 0;       // the property list handle left behind
};

// The repository "repo": user alice (password "secret"), class Host with
// the objects host1 and host2 (severity 0, status 0), and the status texts
// Running (3), Stopped (4), 254 "x" (8) and 255 "x" (9).
class UpdateTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a kernel context, signs on, allocates the criteria set and calls
  // SelectOurObject, with `faults` as CAWVAPI_FAULTS (empty: none).
  SelectRun Run(const std::string& faults, const SelectArgs& args = SelectArgs());

  cawv::ObjectInfo Object(const std::string& name) const;
  std::vector<cawv::HistoryEntry> History(const std::string& name) const;

  cawv::test::TempDir dir_;
};

}  // namespace calvorn2_test

#endif  // CAWV_TESTS_STATUSTOOL_UPDATE_FIXTURE_H_
