/*
 * Turns the command line into a SenderOptions in three steps: CLI11 parses argv straight into the
 * fields, then the lengths and the use of descriptor 0 are checked, and the input format is
 * settled last. A refusal prints its own message here, so the caller only has to turn the outcome
 * into an exit code. The fields may be partly filled when the outcome is not kRun.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cawvapi_limits.h"

namespace cawv::sender {
namespace {

// The size test must come first: for a text shorter than the ending, the subtraction would wrap
// around to a huge position and compare would throw. Case counts, so "a.JSON" does not end in
// ".json".
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string TooLong(const char* what, std::size_t most) {
  return std::string(what) + " is longer than the " + std::to_string(most) + " characters it takes";
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, SenderOptions* options) {
  CLI::App app("Applies many status updates over one sign-on.", "cawvsend");
  app.footer(
      "The password comes from --password-file, --password-fd or CAWV_PASSWORD, else from a\n"
      "prompt when standard input is a terminal. Exit codes: 0 every line applied, 1 usage or\n"
      "input refused, 2 some lines failed, 3 no sign-on.\n");
  app.add_option("REPO", options->repository, "Repository name")->required();
  app.add_option("USER", options->user, "User ID")->required();
  app.add_option("FILE", options->input, "Updates to apply; - or none: standard input");
  CLI::Option* file =
      app.add_option("--password-file", options->password_file,
                     "Read the password from the first line of this file (mode 0600)");
  CLI::Option* fd = app.add_option("--password-fd", options->password_fd,
                                   "Read the password from this open descriptor")
                        ->check(CLI::NonNegativeNumber);
  // Giving both is a parse error, so the order in which ObtainPassword looks at them never has to
  // decide.
  file->excludes(fd);
  std::string format;
  app.add_option("--format", format, "Input format; default: jsonl for *.jsonl or *.json, else csv")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  app.add_option("--retry-busy", options->retry_busy,
                 "Retry a busy update at most N times, 5 s apart; default: no limit");
  app.add_flag("--json", options->json, "One JSON object per line, and a summary");
  CLI::Option* quiet = app.add_flag("--quiet", options->quiet, "Report only the failed lines");
  quiet->excludes(app.get_option("--json"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first; the other way round,
    // --help would be reported as an error.
    std::fputs(app.help().c_str(), stdout);
    return ParseOutcome::kHelpShown;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "cawvsend: %s\nRun with --help for more information.\n", e.what());
    return ParseOutcome::kRefused;
  }
  std::string refused;
  if (options->repository.size() > kCawvsendMaxRepository) {
    refused = TooLong("REPO", kCawvsendMaxRepository);
  } else if (options->user.size() > kCawvsendMaxUserId) {
    refused = TooLong("USER", kCawvsendMaxUserId);
  } else if (options->password_fd && *options->password_fd == 0 && options->input == "-") {
    // One stream cannot serve both: descriptors are read in blocks, so reading the password could
    // swallow the first updates with it.
    refused = "--password-fd 0 is standard input, which the updates are read from";
  }
  if (!refused.empty()) {
    std::fprintf(stderr, "cawvsend: %s\n", refused.c_str());
    return ParseOutcome::kRefused;
  }
  // Empty means --format was not given. The input "-" has neither ending, so standard input counts
  // as CSV unless the option says otherwise.
  if (format.empty()) {
    bool json_name = EndsWith(options->input, ".jsonl") || EndsWith(options->input, ".json");
    options->format = json_name ? InputFormat::kJsonLines : InputFormat::kCsv;
  } else {
    options->format = format == "jsonl" ? InputFormat::kJsonLines : InputFormat::kCsv;
  }
  return ParseOutcome::kRun;
}

}  // namespace cawv::sender
