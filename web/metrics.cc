/*
 * Counts finished requests and renders them, with the repository's figures, as a metrics page.
 * Record files each request under its route and status, and its duration under the route alone.
 * Write turns both maps into samples under the same mutex, so a page never shows a half-recorded
 * request. MetricsText puts the repository's part in front when there is one.
 */
#include "metrics.h"

#include <cstdio>

#include "time_text.h"

namespace cawv::web {
namespace {

// A bucket's bound as written by people ("0.005"), a sum to the
// nanosecond.
std::string Number(double value, int digits) {
  char text[32];  // a double in %g form
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

}  // namespace

// Works byte by byte, so anything but the three escaped characters passes through unchanged.
std::string LabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void RequestMetrics::Record(const std::string& route, int status, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new pair of route and status starts at zero when first looked up.
  ++requests_[{route, status}];
  Histogram& histogram = durations_[route];
  // Only the first bound that fits is counted: 0.03 s goes into the 0.05 bucket alone. A request
  // above 10 s enters no bucket and shows up just in the count, which Write prints as +Inf.
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    if (seconds <= kBounds[i]) {
      ++histogram.buckets[i];
      break;
    }
  }
  ++histogram.count;
  histogram.sum += seconds;
}

void RequestMetrics::Write(std::string* out) const {
  // Held until all is formatted, so Record waits meanwhile and each histogram's buckets, sum and
  // count agree.
  std::lock_guard<std::mutex> lock(mutex_);
  *out +=
      "# HELP cawv_http_requests_total HTTP requests answered, by route and status code.\n"
      "# TYPE cawv_http_requests_total counter\n";
  for (const auto& [key, count] : requests_) {
    *out += "cawv_http_requests_total{route=\"" + LabelValue(key.first) + "\",code=\"" +
            std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  *out +=
      "# HELP cawv_http_request_duration_seconds Time from a request's start to the end of its "
      "answer.\n"
      "# TYPE cawv_http_request_duration_seconds histogram\n";
  for (const auto& [route, histogram] : durations_) {
    // The route's closing quote is left off here, because each sample adds it together with its
    // own "le" label.
    std::string label = "cawv_http_request_duration_seconds_bucket{route=\"" + LabelValue(route);
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
      // The format wants each bucket to include the smaller ones, so stored counts 2, 0, 3 are
      // written as 2, 2, 5.
      cumulative += histogram.buckets[i];
      *out +=
          label + "\",le=\"" + Number(kBounds[i], 6) + "\"} " + std::to_string(cumulative) + "\n";
    }
    *out += label + "\",le=\"+Inf\"} " + std::to_string(histogram.count) + "\n";
    *out += "cawv_http_request_duration_seconds_sum{route=\"" + LabelValue(route) + "\"} " +
            Number(histogram.sum, 12) + "\n";
    *out += "cawv_http_request_duration_seconds_count{route=\"" + LabelValue(route) + "\"} " +
            std::to_string(histogram.count) + "\n";
  }
}

std::string MetricsText(const std::optional<RepositoryFigures>& figures,
                        const RequestMetrics& requests) {
  std::string out;
  out +=
      "# HELP cawv_repository_up Whether the repository could be read for this scrape.\n"
      "# TYPE cawv_repository_up gauge\n";
  out += figures ? "cawv_repository_up 1\n" : "cawv_repository_up 0\n";
  if (figures) {
    out +=
        "# HELP cawv_objects Objects at a severity, per class; only the severities that occur.\n"
        "# TYPE cawv_objects gauge\n";
    for (const ClassCounts& counts : figures->classes) {
      for (const SeverityCount& count : counts.counts) {
        if (count.objects == 0) continue;
        out += "cawv_objects{class=\"" + LabelValue(counts.class_name) + "\",severity=\"" +
               std::to_string(count.severity) + "\"} " + std::to_string(count.objects) + "\n";
      }
    }
    std::optional<std::time_t> last;
    // A text that yields no time leaves this empty, and 0 is written as for no change at all.
    if (figures->last_change) last = documents::ParseDateTime(*figures->last_change);
    out +=
        "# HELP cawv_last_change_timestamp_seconds When the newest change was made; 0: never.\n"
        "# TYPE cawv_last_change_timestamp_seconds gauge\n";
    out += "cawv_last_change_timestamp_seconds " +
           std::to_string(last ? static_cast<long long>(*last) : 0LL) + "\n";
    out +=
        "# HELP cawv_history_rows Rows of history kept, those of removed objects included.\n"
        "# TYPE cawv_history_rows gauge\n";
    out += "cawv_history_rows " + std::to_string(figures->history_rows) + "\n";
  }
  // Outside the condition, so the request figures are served even when the repository could not be
  // read.
  requests.Write(&out);
  return out;
}

}  // namespace cawv::web
