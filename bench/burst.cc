// cawv-burst: starts a set of commands at the same instant and reports how
// long each took, how it ended and how many of its output lines hold a
// given text.
//
//   cawv-burst --commands FILE --out DIR [--rounds R] [--count TEXT]
//
// FILE holds one command per line, its arguments separated by tabs (no
// shell, no PATH search). Every round forks one child per line; each child
// sets up its output file and then waits on a pipe. Once all are waiting,
// the pipe is closed, which releases them together, and each child's wall
// time runs from that instant until the parent reaps it.
//
// DIR receives runs.tsv (round, child, exit, wall_ms, start_ms, cpu_ms, count), one
// output file per child and round, and summary.txt, which is also printed:
// key=value pairs that a shell script can read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string commands;
  std::string out;
  int rounds = 1;
  std::string count;
};

struct Outcome {
  int round = 0;
  int child = 0;
  int exit_code = 0;  // the exit status, or 128 + the signal that ended it
  double wall_ms = 0;
  double start_ms = 0;  // from the release until the child was running again
  double cpu_ms = 0;    // user and system time of the child
  long count = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "cawv-burst: " << what;
  if (errno != 0) std::cerr << ": " << std::strerror(errno);
  std::cerr << '\n';
  std::exit(2);
}

[[noreturn]] void Usage() {
  std::cerr << "usage: cawv-burst --commands FILE --out DIR [--rounds R] [--count TEXT]\n";
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    std::string value = argv[++i];
    if (arg == "--commands") {
      options.commands = value;
    } else if (arg == "--out") {
      options.out = value;
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value.c_str());
    } else if (arg == "--count") {
      options.count = value;
    } else {
      Usage();
    }
  }
  if (options.commands.empty() || options.out.empty() || options.rounds < 1) Usage();
  return options;
}

std::vector<std::vector<std::string>> ReadCommands(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::vector<std::vector<std::string>> commands;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> argv;
    std::string::size_type from = 0;
    for (;;) {
      std::string::size_type tab = line.find('\t', from);
      argv.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    commands.push_back(argv);
  }
  if (commands.empty()) Fail("no commands in " + path);
  return commands;
}

std::int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The argument vector is made before the fork, so that the child only makes
// system calls until it execs, and its wall time holds none of our work.
[[noreturn]] void RunChild(char* const* argv, const char* output, int release_fd, int ready_fd,
                           std::int64_t* started_ns) {
  int in = open("/dev/null", O_RDONLY);
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  close(in);
  close(out);
  char byte = 'r';
  if (write(ready_fd, &byte, 1) != 1) _exit(126);
  close(ready_fd);
  // Returns 0 only once the parent has closed the last write end.
  while (read(release_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  *started_ns = NowNs();
  execv(argv[0], argv);
  _exit(127);
}

long CountLines(const std::string& path, const std::string& text) {
  if (text.empty()) return 0;
  std::ifstream in(path);
  long count = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<Outcome> RunRound(const std::vector<std::vector<std::string>>& commands,
                              const Options& options, int round) {
  std::size_t n = commands.size();
  // The children write the instant they were released into shared memory.
  void* shared = mmap(nullptr, n * sizeof(std::int64_t), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Fail("mmap");
  auto* started = static_cast<std::int64_t*>(shared);

  int release[2];
  int ready[2];
  if (pipe2(release, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) Fail("pipe");

  std::vector<std::string> outputs(n);
  std::map<pid_t, std::size_t> child_of;
  for (std::size_t i = 0; i < n; ++i) {
    outputs[i] =
        options.out + "/round" + std::to_string(round) + "-child" + std::to_string(i) + ".out";
    std::vector<char*> child_argv;
    for (const std::string& arg : commands[i]) child_argv.push_back(const_cast<char*>(arg.c_str()));
    child_argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      close(release[1]);
      close(ready[0]);
      RunChild(child_argv.data(), outputs[i].c_str(), release[0], ready[1], &started[i]);
    }
    child_of[pid] = i;
  }
  close(release[0]);
  close(ready[1]);

  // Every child says it is ready before any is let go, so that forking the
  // last ones does not delay the first.
  std::size_t waiting = 0;
  char buffer[256];
  while (waiting < n) {
    ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("a child died before it was ready");
    waiting += static_cast<std::size_t>(got);
  }
  close(ready[0]);
  std::int64_t released = NowNs();
  close(release[1]);

  std::vector<Outcome> outcomes(n);
  for (std::size_t reaped = 0; reaped < n; ++reaped) {
    int status = 0;
    rusage usage{};
    pid_t pid = wait4(-1, &status, 0, &usage);
    std::int64_t ended = NowNs();
    if (pid < 0) {
      if (errno == EINTR) {
        --reaped;
        continue;
      }
      Fail("waitpid");
    }
    auto found = child_of.find(pid);
    if (found == child_of.end()) {
      --reaped;
      continue;
    }
    Outcome& outcome = outcomes[found->second];
    outcome.round = round;
    outcome.child = static_cast<int>(found->second);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.wall_ms = static_cast<double>(ended - released) / 1e6;
    outcome.cpu_ms = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  }
  for (std::size_t i = 0; i < n; ++i) {
    outcomes[i].start_ms = static_cast<double>(started[i] - released) / 1e6;
    outcomes[i].count = CountLines(outputs[i], options.count);
  }
  munmap(shared, n * sizeof(std::int64_t));
  return outcomes;
}

// Nearest rank: the smallest value with at least p of all values at or below it.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  if (rank < 1) rank = 1;
  return values[rank - 1];
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  std::vector<std::vector<std::string>> commands = ReadCommands(options.commands);
  if (mkdir(options.out.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make " + options.out);
  errno = 0;

  std::vector<Outcome> all;
  for (int round = 1; round <= options.rounds; ++round) {
    std::vector<Outcome> outcomes = RunRound(commands, options, round);
    all.insert(all.end(), outcomes.begin(), outcomes.end());
  }

  std::ofstream runs(options.out + "/runs.tsv");
  runs << "round\tchild\texit\twall_ms\tstart_ms\tcpu_ms\tcount\n";
  std::vector<double> walls;
  std::map<int, long> exits;
  long counted = 0;
  long runs_counted = 0;
  double cpu_total = 0;
  for (const Outcome& o : all) {
    runs << o.round << '\t' << o.child << '\t' << o.exit_code << '\t' << o.wall_ms << '\t'
         << o.start_ms << '\t' << o.cpu_ms << '\t' << o.count << '\n';
    walls.push_back(o.wall_ms);
    ++exits[o.exit_code];
    counted += o.count;
    if (o.count > 0) ++runs_counted;
    cpu_total += o.cpu_ms;
  }

  std::ostringstream exit_list;
  for (const auto& [code, times] : exits) {
    if (exit_list.tellp() > 0) exit_list << ',';
    exit_list << code << ':' << times;
  }
  double max_start = 0;
  for (const Outcome& o : all) max_start = std::max(max_start, o.start_ms);
  std::ostringstream summary;
  summary << "runs=" << all.size() << '\n'
          << "exit0=" << exits[0] << '\n'
          << "exits=" << exit_list.str() << '\n'
          << "counted_lines=" << counted << '\n'
          << "runs_with_count=" << runs_counted << '\n'
          << "p50_ms=" << Percentile(walls, 0.50) << '\n'
          << "p99_ms=" << Percentile(walls, 0.99) << '\n'
          << "max_ms=" << Percentile(walls, 1.0) << '\n'
          << "max_start_ms=" << max_start << '\n'
          << "cpu_total_ms=" << cpu_total << '\n';
  std::ofstream(options.out + "/summary.txt") << summary.str();
  std::cout << summary.str();
  return 0;
}
