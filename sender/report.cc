/*
 * Writes the outcome of a run in one of three styles and counts the applied lines as they pass.
 * Finish has to come last, because its summary draws on the count kept by Line and the message
 * kept by Failure. JSON and the summary go to standard output, the messages for people to standard
 * error.
 */
#include "report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "input_reader.h"

namespace cawv::sender {
namespace {

void WriteJson(const nlohmann::json& value) {
  // An indent of -1 keeps the object on one line. The replace handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void Report::Line(const UpdateLine& line, const LineOutcome& outcome) {
  if (outcome.applied) ++applied_;
  if (style_ == ReportStyle::kJson) {
    nlohmann::json object = {{"line", line.line},
                             {"class", line.class_name},
                             {"name", line.name},
                             {"applied", outcome.applied},
                             {"message", outcome.message}};
    // A missing return code is written as null, so the key is there in each object.
    object["rc"] = outcome.rc ? nlohmann::json(*outcome.rc) : nlohmann::json(nullptr);
    WriteJson(object);
    return;
  }
  // The text and quiet styles behave alike here; they differ only in Finish.
  if (outcome.applied) return;
  std::string text = "line " + std::to_string(line.line) + ": " + ShownValue(line.class_name) +
                     "/" + ShownValue(line.name) + ": " + outcome.message;
  if (outcome.rc) text += " (rc " + std::to_string(*outcome.rc) + ")";
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

void Report::Failure(const std::string& why, std::int32_t rc) {
  // Kept because JSON style prints nothing now and shows it as "error" in the summary.
  failure_ = why + " (rc " + std::to_string(rc) + ")";
  if (style_ != ReportStyle::kJson) std::fprintf(stderr, "cawvsend: %s\n", failure_.c_str());
}

void Report::Finish(std::size_t total, int exit_code) {
  if (style_ == ReportStyle::kJson) {
    // Failed is what remains of the total, so lines never handed to Line count too: 7 applied of
    // 10 gives 3.
    nlohmann::json summary = {{"updates", total},
                              {"applied", applied_},
                              {"failed", total - applied_},
                              {"exit_code", exit_code}};
    if (!failure_.empty()) summary["error"] = failure_;
    WriteJson({{"summary", summary}});
  } else if (style_ == ReportStyle::kText) {
    std::printf("applied %zu of %zu updates\n", applied_, total);
  }
  std::fflush(stdout);
}

}  // namespace cawv::sender
