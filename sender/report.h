// What cawvsend says of a run: for people, a line on standard error per
// line not applied and "applied N of M updates"; for scripts (--json), one
// JSON object per input line and a summary object last.
#ifndef CAWV_SENDER_REPORT_H_
#define CAWV_SENDER_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"
#include "update_line.h"

namespace cawv::sender {

enum class ReportStyle { kText, kQuiet, kJson };

class Report {
 public:
  explicit Report(ReportStyle style) : style_(style) {}

  // One line's outcome, written at once.
  void Line(const UpdateLine& line, const LineOutcome& outcome);
  // The run could not begin (no sign-on): `why` and its return code.
  void Failure(const std::string& why, std::int32_t rc);
  // The summary: how many of the `total` lines were applied.
  void Finish(std::size_t total, int exit_code);

  std::size_t applied() const { return applied_; }

 private:
  ReportStyle style_;
  std::size_t applied_ = 0;
  std::string failure_;
};

}  // namespace cawv::sender

#endif  // CAWV_SENDER_REPORT_H_
