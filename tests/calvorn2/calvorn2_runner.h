// Runs the real Calvorn2 binary with nothing of the caller's environment but
// a private repository directory, a private TMP, a call journal and, unless
// a test asks for real pauses, the preload object that records them; and the
// texts that its runs are compared with.
#ifndef CAWV_TESTS_CALVORN2_CALVORN2_RUNNER_H_
#define CAWV_TESTS_CALVORN2_CALVORN2_RUNNER_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace cawv::test {

// The three usage messages, always printed first on a rejected command line.
inline const char kUsage[] =
    "\nCalvorn2 Repository Class UserID Password ObjName Severity\n"
    "         [Status_Text] [/debug] [/log] [/retry=x]\n\n"
    "where:\n"
    "         x = 1 to 10; default = 3\n\n";
inline const char kAbortPlain[] = "Calvorn2 is aborting\n";
inline const char kAbortTraced[] = "Calvorn2 aborted - invalid parameter(s)\n";

// The directories and files of one run, all inside one scratch directory.
class Calvorn2Home {
 public:
  Calvorn2Home();
  const TempDir& dir() const { return dir_; }
  std::string repositories() const { return dir_.Join("repositories"); }  // CAWVAPI_HOME
  std::string tmp() const { return dir_.Join("tmp"); }                    // TMP
  std::string journal() const { return dir_.Join("journal.log"); }
  std::string pauses() const { return dir_.Join("pauses.log"); }  // CAWV_TEST_PAUSES
  // The path of the log file CalvornLog<number> in tmp().
  std::string LogFile(int number) const;
  // Names of the entries of tmp(), sorted.
  std::vector<std::string> TmpEntries() const;

 private:
  TempDir dir_;
};

// How a run makes the pauses it asks for: shortened to 1 ms and recorded,
// one line each ("500 ms"), by a preload object (tests/support/pause_shim.cc);
// or as a user's run makes them, in full and unrecorded.
enum class Pauses { kShortened, kReal };

struct Calvorn2Run {
  ProcessResult process;
  std::vector<std::string> journal;  // lines of the call journal; none if no call
  std::vector<std::string> pauses;   // the pauses asked for; none when kReal
  double seconds = 0;                // how long the run took
};

// The environment of a run: CAWVAPI_HOME, TMP, CAWVAPI_JOURNAL, when not
// empty CAWVAPI_FAULTS, and with shortened pauses LD_PRELOAD and
// CAWV_TEST_PAUSES (home.pauses()).
ProcessOptions Calvorn2Request(const Calvorn2Home& home, const std::vector<std::string>& args,
                               const std::string& faults, Pauses pauses = Pauses::kShortened);

// Runs Calvorn2 as "Calvorn2" (argv[0]) unless `argv0` says otherwise, and
// removes the journal and the pauses afterwards so that the home can serve
// another run.
Calvorn2Run RunCalvorn2(const Calvorn2Home& home, const std::vector<std::string>& args,
                        const std::string& faults = "", const std::string& argv0 = "Calvorn2",
                        Pauses pauses = Pauses::kShortened);

// Runs the admin tool at `admin` on the repositories of `home`, from its
// scratch directory, with `input` on standard input and `env` added to
// CAWVAPI_HOME (the admin's sign-on to a server).
ProcessResult RunAdminOn(const Calvorn2Home& home, const std::string& admin,
                         const std::vector<std::string>& args,
                         std::optional<std::string> input = std::nullopt,
                         const std::map<std::string, std::string>& env = {});

// Reads the journal's lines and removes it.
std::vector<std::string> TakeJournal(const Calvorn2Home& home);
// Reads the recorded pauses and removes their file.
std::vector<std::string> TakePauses(const Calvorn2Home& home);

// The argument echo: each entry and a blank, then an empty line. `shown` is
// the entries as they should appear (the password already masked).
std::string Echo(const std::vector<std::string>& shown);

// The parameter report of one run.
struct Report {
  std::string repository = "plant";
  std::string class_name = "Host";
  std::string user_id = "alice";
  std::string password_mask = "******";
  std::string object_name = "host1";
  std::string status_no = "5";
  std::string status_text;
  int retries = 3;
};
std::string ReportText(const Report& report);

// The arguments of an ordinary run: plant Host alice secret host1 5.
std::vector<std::string> PlainArgs();
// The echo of PlainArgs() followed by `more`, program name first.
std::string PlainEcho(const std::vector<std::string>& more = {});

std::string JoinLines(const std::vector<std::string>& lines);

// Stars as one per character of a text of `length` characters.
inline std::string Stars(std::size_t length) { return std::string(length, '*'); }

}  // namespace cawv::test

#endif  // CAWV_TESTS_CALVORN2_CALVORN2_RUNNER_H_
