// /metrics in Prometheus' text exposition format (0.0.4): the repository's
// figures, read at each scrape, and the counts and times of the answers
// this process gave, kept here.
#ifndef CAWV_WEB_METRICS_H_
#define CAWV_WEB_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "repository_reader.h"

namespace cawv::web {

// A label value as the format writes it: \\, \" and \n escaped.
std::string LabelValue(std::string_view text);

class RequestMetrics {
 public:
  // Thread-safe: the worker threads record as they finish.
  void Record(const std::string& route, int status, double seconds);
  // The HELP, TYPE and samples of cawv_http_requests_total and
  // cawv_http_request_duration_seconds, appended to `out`.
  void Write(std::string* out) const;

 private:
  // The upper bounds of the histogram's buckets, in seconds; +Inf besides.
  static constexpr std::array<double, 11> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10};
  struct Histogram {
    std::array<std::uint64_t, kBounds.size()> buckets{};  // not cumulative
    std::uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  std::map<std::string, Histogram> durations_;
};

// The whole page: the repository's figures when it could be read (none:
// cawv_repository_up 0 and none of them), then the requests'.
std::string MetricsText(const std::optional<RepositoryFigures>& figures,
                        const RequestMetrics& requests);

}  // namespace cawv::web

#endif  // CAWV_WEB_METRICS_H_
