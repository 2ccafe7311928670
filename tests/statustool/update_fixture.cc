/*
 * Runs SelectOurObject in a forked child and gathers what it did into a SelectRun. SetUp fills a
 * repository in the test's own folder, and Run clears the files of the run before, forks and
 * waits. The child leaves its trace, journal, pauses, text buffer and list handle in files there,
 * since memory it changes is lost to the parent. Its exit code carries the result, with 90 to 95
 * kept for failures around the call.
 */
#include "update_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cawvapi.h"
#include "state.h"
#include "test_seams.h"
#include "trace.h"
#include "trace_fixture.h"
#include "update.h"

namespace calvorn2_test {
namespace {

// Run sets this before the fork, so the child inherits it.
std::string pause_file;  // where the child records its pauses

// Adds no newline: the traced message brings its own, which keeps two pauses on separate lines.
void RecordPause(uint32_t milliseconds) {
  std::string line = std::to_string(milliseconds) + " after " + sTraceBuf;
  int fd = open(pause_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) _exit(93);
  ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  if (written != static_cast<ssize_t>(line.size())) _exit(93);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child's whole life: nothing returns from here into the test runner.
[[noreturn]] void RunChild(const std::string& faults, const SelectArgs& args,
                           const std::string& dir) {
  // Unset rather than left alone, so that a value in the runner's environment cannot script a
  // failure.
  if (faults.empty()) {
    unsetenv("CAWVAPI_FAULTS");
  } else {
    setenv("CAWVAPI_FAULTS", faults.c_str(), 1);
  }
  setenv("CAWVAPI_JOURNAL", (dir + "/journal").c_str(), 1);
  int fd = open((dir + "/trace").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // From here standard output is the trace file, so this comes before anything is traced.
  if (fd < 0 || dup2(fd, 1) < 0) _exit(94);
  ResetTraceForTesting();
  bDebug = 1;
  SetPlatformSleepHookForTesting(RecordPause);

  TNGWV_HANDLE kernel = 0;
  if (TNGWV_Kernel_Start("Calvorn0", &kernel, 0) != 0) _exit(90);
  if (TNGWV_Repository_ConnectAndSignOn(kernel, "repo", &hRepository, "alice", "secret") != 0) {
    _exit(91);
  }
  if (TNGWV_ObjectCriteria_Allocate(&hCriteria, 1) != 0) _exit(92);
  std::vector<char> text(args.status_text.begin(), args.status_text.end());
  // The added elements are zero and end the string; a text of 999 characters leaves exactly one.
  text.resize(1000);  // as ParsedParams holds it: up to 999 characters
  int32_t rc = SelectOurObject(args.class_name.c_str(), args.object_name.c_str(), args.severity,
                               text.data());
  // _exit does not flush stdio, so buffered trace lines would be lost without this.
  fflush(stdout);
  if (!WriteFile(dir + "/text", text.data()) ||
      !WriteFile(dir + "/list", std::to_string(hPropertyList))) {
    _exit(95);
  }
  _exit(rc);
}

}  // namespace

void UpdateTest::SetUp() {
  setenv("CAWVAPI_HOME", dir_.path().c_str(), 1);
  cawv::LocalRepository repository =
      cawv::LocalRepository::Create(cawv::RepositoryHome(), "repo", {1, 8192});
  repository.AddUser("alice", "secret");
  repository.AddClass("Host");
  repository.AddObject("Host", "host1");
  repository.AddObject("Host", "host2");
  repository.AddStatusText("Running", 3);
  repository.AddStatusText("Stopped", 4);
  repository.AddStatusText(std::string(254, 'x'), 8);
  repository.AddStatusText(std::string(255, 'x'), 9);
}

void UpdateTest::TearDown() { unsetenv("CAWVAPI_HOME"); }

SelectRun UpdateTest::Run(const std::string& faults, const SelectArgs& args) {
  const std::string& dir = dir_.path();
  // Tests call Run repeatedly and the pauses file is opened for appending, so old files must go
  // first.
  for (const char* name : {"journal", "trace", "pauses", "text", "list"}) {
    unlink((dir + "/" + name).c_str());
  }
  pause_file = dir + "/pauses";
  // Output still buffered at the fork would be copied into the child and flushed into its trace.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) RunChild(faults, args, dir);

  SelectRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child did not end normally";
    return run;
  }
  run.result = WEXITSTATUS(status);
  run.trace = FileText(dir + "/trace");
  std::vector<std::string> journal = Lines(FileText(dir + "/journal"));
  const char* setup[] = {"TNGWV_Kernel_Start(", "TNGWV_Repository_ConnectAndSignOn(",
                         "TNGWV_ObjectCriteria_Allocate("};
  for (size_t i = 0; i < 3; ++i) {
    if (i >= journal.size() || journal[i].rfind(setup[i], 0) != 0) {
      ADD_FAILURE() << "setup call " << i + 1 << " missing from the journal";
      return run;
    }
  }
  run.calls.assign(journal.begin() + 3, journal.end());
  std::string pauses = FileText(dir + "/pauses");
  // No pause means no file, which leaves the list empty.
  if (pauses != "<unreadable>") run.pauses = Lines(pauses);
  run.status_text_after = FileText(dir + "/text");
  run.property_list = static_cast<uint32_t>(strtoul(FileText(dir + "/list").c_str(), nullptr, 10));
  return run;
}

// Opens the repository afresh, so it shows what the child stored.
cawv::ObjectInfo UpdateTest::Object(const std::string& name) const {
  return cawv::LocalRepository::Open(cawv::RepositoryHome(), "repo").GetObject("Host", name);
}

std::vector<cawv::HistoryEntry> UpdateTest::History(const std::string& name) const {
  return cawv::LocalRepository::Open(cawv::RepositoryHome(), "repo").History("Host", name);
}

}  // namespace calvorn2_test
