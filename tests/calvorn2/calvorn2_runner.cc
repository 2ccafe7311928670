/*
 * Builds process requests around a Calvorn2Home, runs them and collects what a run leaves behind,
 * and composes the texts its output is compared with. Calvorn2Request points the program at the
 * home's paths through environment variables; RunCalvorn2 hands that request to RunProcess, then
 * moves the lines of the journal and the pauses file into the result and deletes both. A home can
 * therefore serve one run after another, but not two at once, since they would share these files.
 */
#include "calvorn2_runner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

namespace cawv::test {

// Only tmp() is created here. It has to exist before TmpEntries lists it, because
// directory_iterator throws on a missing directory.
Calvorn2Home::Calvorn2Home() { std::filesystem::create_directory(tmp()); }

std::string Calvorn2Home::LogFile(int number) const {
  return tmp() + "/CalvornLog" + std::to_string(number);
}

std::vector<std::string> Calvorn2Home::TmpEntries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
  // The order is textual: CalvornLog10 comes before CalvornLog2.
  std::sort(names.begin(), names.end());
  return names;
}

ProcessOptions Calvorn2Request(const Calvorn2Home& home, const std::vector<std::string>& args,
                               const std::string& faults, Pauses pauses) {
  ProcessOptions request;
  request.program = CALVORN2_PATH;
  request.args = args;
  request.env["CAWVAPI_HOME"] = home.repositories();
  request.env["TMP"] = home.tmp();
  request.env["CAWVAPI_JOURNAL"] = home.journal();
  if (!faults.empty()) request.env["CAWVAPI_FAULTS"] = faults;
  if (pauses == Pauses::kShortened) {
    // A sanitizer's runtime must be the first object loaded.
    std::string before = PRELOAD_BEFORE_SHIM;
    request.env["LD_PRELOAD"] = before.empty() ? PAUSE_SHIM_PATH : before + ":" + PAUSE_SHIM_PATH;
    request.env["CAWV_TEST_PAUSES"] = home.pauses();
  }
  request.cwd = home.dir().path();
  request.argv0 = "Calvorn2";
  return request;
}

ProcessResult RunAdminOn(const Calvorn2Home& home, const std::string& admin,
                         const std::vector<std::string>& args, std::optional<std::string> input,
                         const std::map<std::string, std::string>& env) {
  ProcessOptions request;
  request.program = admin;
  request.args = args;
  request.env = env;
  // Set after env is copied, so the home wins over a CAWVAPI_HOME entry in env.
  request.env["CAWVAPI_HOME"] = home.repositories();
  request.stdin_data = std::move(input);
  request.cwd = home.dir().path();
  return RunProcess(request);
}

namespace {

std::vector<std::string> TakeLines(const std::string& path) {
  std::vector<std::string> lines;
  // When ReadFile returns no value the text is empty and no lines come out.
  std::istringstream in(ReadFile(path).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  return lines;
}

}  // namespace

std::vector<std::string> TakeJournal(const Calvorn2Home& home) { return TakeLines(home.journal()); }

std::vector<std::string> TakePauses(const Calvorn2Home& home) { return TakeLines(home.pauses()); }

Calvorn2Run RunCalvorn2(const Calvorn2Home& home, const std::vector<std::string>& args,
                        const std::string& faults, const std::string& argv0, Pauses pauses) {
  ProcessOptions request = Calvorn2Request(home, args, faults, pauses);
  request.argv0 = argv0;
  Calvorn2Run run;
  auto start = std::chrono::steady_clock::now();
  run.process = RunProcess(request);
  // Taken before the journal and the pauses are read, so the time covers the process alone.
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.journal = TakeJournal(home);
  run.pauses = TakePauses(home);
  return run;
}

std::string Echo(const std::vector<std::string>& shown) {
  std::string echo;
  // The blank follows the last entry too: {"a", "b"} gives "a b " and then two newlines. An empty
  // entry leaves just its blank.
  for (const std::string& entry : shown) echo += entry + " ";
  return echo + "\n\n";
}

std::string ReportText(const Report& r) {
  return "function DisplayParsedParams: \n"
         "    sRepository=" +
         r.repository + "\n" + "    sClass=" + r.class_name + "\n" + "    sUserID=" + r.user_id +
         "\n" + "    sPassword=" + r.password_mask + "\n" + "    sObjectName=" + r.object_name +
         "\n" + "    lStatusNo=" + r.status_no + "\n" + "    sStatus_Text=" + r.status_text + "\n" +
         "    retries=" + std::to_string(r.retries) + "\n";
}

std::vector<std::string> PlainArgs() { return {"plant", "Host", "alice", "secret", "host1", "5"}; }

std::string PlainEcho(const std::vector<std::string>& more) {
  std::vector<std::string> shown = {"Calvorn2", "plant", "Host", "alice", "******", "host1", "5"};
  shown.insert(shown.end(), more.begin(), more.end());
  return Echo(shown);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  // No lines give an empty string, whereas one empty line gives a newline, so a comparison with ""
  // holds only when there are no lines.
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

}  // namespace cawv::test
