// cawvsend's command line.
#ifndef CAWV_SENDER_OPTIONS_H_
#define CAWV_SENDER_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "update_line.h"

namespace cawv::sender {

struct SenderOptions {
  std::string repository;
  std::string user;
  std::string input = "-";  // a file, or "-" for standard input
  std::optional<std::string> password_file;
  std::optional<int> password_fd;
  InputFormat format = InputFormat::kCsv;
  std::optional<std::uint32_t> retry_busy;  // none: retry for as long as it takes
  bool json = false;
  bool quiet = false;
};

enum class ParseOutcome {
  kRun,
  kHelpShown,  // --help: the help is on standard output, exit 0
  kRefused,    // the message is on standard error, exit 1
};

// Parses argv into `options`. Without --format, a FILE whose name ends in
// ".jsonl" or ".json" is JSON lines and anything else CSV.
ParseOutcome ParseOptions(int argc, char** argv, SenderOptions* options);

}  // namespace cawv::sender

#endif  // CAWV_SENDER_OPTIONS_H_
