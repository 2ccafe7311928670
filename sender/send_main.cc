/*
 * Runs the program from its arguments to its exit code. Options, password and the format of the
 * whole input are checked before the sign-on, so a malformed last record stops the run before the
 * first update is sent. After the sign-on each line gets an outcome of its own, and a failed line
 * shows in the report and the exit code without ending the run, unless the session itself broke.
 */
#include "send_main.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "input_reader.h"
#include "options.h"
#include "password_source.h"
#include "platform.h"
#include "report.h"
#include "session.h"

namespace cawv::sender {
namespace {

// Used for refusals before the report exists, so even with --json the message is plain text on
// standard error.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "cawvsend: %s\n", why.c_str());
  return kSendUsage;
}

bool ReadInput(const std::string& input, std::string* text, std::string* why) {
  if (input == "-") return ReadStandardInput(kMaxInputBytes, text, why);
  std::ifstream file(input, std::ios::binary);
  if (!file) {
    *why = "cannot open " + ShownValue(input);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  text->clear();
  // The last read usually comes up short and sets the end and fail bits, but gcount still tells
  // its bytes. A file of 100 KiB gives 64 KiB, then 36 KiB, and the loop ends after the second
  // append.
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::size_t got = static_cast<std::size_t>(file.gcount());
    if (text->size() + got > kMaxInputBytes) {
      *why = ShownValue(input) + " holds more than " + std::to_string(kMaxInputBytes) + " bytes";
      return false;
    }
    text->append(buffer.data(), got);
  }
  // The fail bit is also set at a normal end of file, so only bad() tells a read error from the
  // end.
  if (file.bad()) {
    *why = "cannot read " + ShownValue(input);
    return false;
  }
  return true;
}

// ParseOptions refuses --json together with --quiet, so the order of these tests hides neither.
ReportStyle StyleOf(const SenderOptions& options) {
  if (options.json) return ReportStyle::kJson;
  return options.quiet ? ReportStyle::kQuiet : ReportStyle::kText;
}

}  // namespace

int Run(int argc, char** argv) {
  SenderOptions options;
  switch (ParseOptions(argc, argv, &options)) {
    case ParseOutcome::kHelpShown:
      return kSendAllApplied;
    case ParseOutcome::kRefused:
      return kSendUsage;
    case ParseOutcome::kRun:
      break;
  }
  // The password first: updates typed on a terminal would otherwise be read
  // to their end before the run is refused for want of one.
  std::string password;
  std::string why;
  if (!ObtainPassword(options, &password, &why)) return Refuse(why);
  std::string text;
  if (!ReadInput(options.input, &text, &why)) return Refuse(why);
  std::vector<UpdateLine> lines;
  if (!ReadUpdates(text, options.format, &lines, &why)) {
    return Refuse((options.input == "-" ? "standard input" : ShownValue(options.input)) + ": " +
                  why);
  }
  // clear() alone would keep the capacity; shrink_to_fit asks for up to 64 MiB to be given back
  // before updates that may wait long on a busy repository.
  text.clear();
  text.shrink_to_fit();

  Report report(StyleOf(options));
  Session session;
  std::int32_t rc = 0;
  bool open = session.Open(options.repository, options.user, password, &why, &rc);
  // Nothing after Open needs the password, so its characters are overwritten with zeros.
  password.assign(password.size(), '\0');
  if (!open) {
    report.Failure(why, rc);
    for (const UpdateLine& line : lines) {
      LineOutcome outcome;
      outcome.message = "not applied: no sign-on";
      // Scripts get an object for each input line even now; for people the one message from
      // Failure stands for all.
      if (options.json) report.Line(line, outcome);
    }
    report.Finish(lines.size(), kSendSignOnFailed);
    return kSendSignOnFailed;
  }
  // 0 means the session still works; otherwise it is the number of the line at which it broke.
  std::uint64_t broken_at = 0;
  for (const UpdateLine& line : lines) {
    LineOutcome outcome;
    if (broken_at != 0) {
      outcome.message = "not applied: the repository failed at line " + std::to_string(broken_at);
    } else if (!line.refusal.empty()) {
      outcome.rc = line.refusal_rc;
      outcome.message = line.refusal;
    } else {
      outcome = session.Apply(line, options.retry_busy);
      if (session.broken()) broken_at = line.line;
    }
    report.Line(line, outcome);
  }
  session.Close();
  // An input without any lines counts as all applied, as 0 equals 0.
  int exit_code = report.applied() == lines.size() ? kSendAllApplied : kSendSomeFailed;
  report.Finish(lines.size(), exit_code);
  return exit_code;
}

}  // namespace cawv::sender

int RunSender(int argc, char** argv) { return cawv::sender::Run(argc, argv); }
