// cawv-pairs: times two commands as interleaved pairs and reports the
// median of the per-pair ratios A / B with its spread.
//
//   cawv-pairs --out PREFIX [--runs N] [--warmup W] [--ignore-failure]
//              [--prepare-a SH] [--prepare-b SH] [--a-less MS] [--b-less MS]
//              -- [VAR=VALUE...] A ARG... --vs [VAR=VALUE...] B ARG...
//   cawv-pairs --stats PREFIX.tsv [--a-less MS] [--b-less MS]
//
// Each command runs without a shell (found on PATH), its standard input,
// output and error on /dev/null, with the leading VAR=VALUE words added to
// its environment. Its time runs from the fork to the end of the wait. A
// prepare command (sh -c) runs untimed before every run of its side, the
// warm-ups too. A run that exits other than 0 ends everything, unless
// --ignore-failure. The times go to PREFIX.tsv (pair, a_ms, b_ms), the
// summary, key=value lines, to PREFIX.txt and standard output; --stats
// reads such a file again, e.g. to take another fixed cost off one side.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pairs.h"

namespace cawv_bench {
namespace {

struct Command {
  std::vector<std::string> env;   // VAR=VALUE
  std::vector<std::string> argv;  // the program, then its arguments
  std::string prepare;            // sh -c, untimed; empty for none
};

struct Options {
  std::string out;
  std::string stats;
  int runs = 40;
  int warmup = 5;
  bool ignore_failure = false;
  double a_less = 0;
  double b_less = 0;
  Command a;
  Command b;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char kUsage[] =
    "usage: cawv-pairs --out PREFIX [--runs N] [--warmup W] [--ignore-failure]\n"
    "                  [--prepare-a SH] [--prepare-b SH] [--a-less MS] [--b-less MS]\n"
    "                  -- [VAR=VALUE...] A ARG... --vs [VAR=VALUE...] B ARG...\n"
    "       cawv-pairs --stats PREFIX.tsv [--a-less MS] [--b-less MS]\n";

int Count(const std::string& option, const std::string& value, int least) {
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || number < least || number > 1000000) {
    throw UsageError(option + " wants a whole number from " + std::to_string(least));
  }
  return static_cast<int>(number);
}

double Milliseconds(const std::string& option, const std::string& value) {
  char* end = nullptr;
  double number = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(number >= 0)) {
    throw UsageError(option + " wants a time in milliseconds, not " + value);
  }
  return number;
}

bool IsAssignment(const std::string& word) {
  std::string::size_type equals = word.find('=');
  if (equals == 0 || equals == std::string::npos) return false;
  for (std::string::size_type i = 0; i < equals; ++i) {
    char c = word[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

Command ParseCommand(const std::vector<std::string>& words, const char* side) {
  Command command;
  std::size_t i = 0;
  while (i < words.size() && IsAssignment(words[i])) command.env.push_back(words[i++]);
  command.argv.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (command.argv.empty()) throw UsageError(std::string("no command ") + side);
  return command;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::string prepare_a;
  std::string prepare_b;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--ignore-failure") {
      options.ignore_failure = true;
      continue;
    }
    if (i + 1 >= argc) throw UsageError(arg + " wants a value, or is not an option");
    std::string value = argv[++i];
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--stats") {
      options.stats = value;
    } else if (arg == "--runs") {
      options.runs = Count(arg, value, 1);
    } else if (arg == "--warmup") {
      options.warmup = Count(arg, value, 0);
    } else if (arg == "--prepare-a") {
      prepare_a = value;
    } else if (arg == "--prepare-b") {
      prepare_b = value;
    } else if (arg == "--a-less") {
      options.a_less = Milliseconds(arg, value);
    } else if (arg == "--b-less") {
      options.b_less = Milliseconds(arg, value);
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (!options.stats.empty()) {
    if (i < argc) throw UsageError("--stats takes no commands");
    return options;
  }
  if (options.out.empty()) throw UsageError("--out is missing");
  std::vector<std::string> a_words;
  std::vector<std::string> b_words;
  bool seen_vs = false;
  for (; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--vs" && !seen_vs) {
      seen_vs = true;
    } else {
      (seen_vs ? b_words : a_words).push_back(word);
    }
  }
  if (!seen_vs) throw UsageError("no --vs between the two commands");
  options.a = ParseCommand(a_words, "A");
  options.b = ParseCommand(b_words, "B");
  options.a.prepare = prepare_a;
  options.b.prepare = prepare_b;
  return options;
}

std::int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The argument and environment vectors are made before the fork, so that
// the child only makes system calls until it execs.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> assignments;
  for (const std::string& word : env) assignments.push_back(const_cast<char*>(word.c_str()));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
    for (char* word : assignments) putenv(word);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Describe(const Command& command) {
  std::string text;
  for (const std::vector<std::string>* words : {&command.env, &command.argv}) {
    for (const std::string& word : *words) text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

double RunOnce(const Command& command, bool ignore_failure) {
  if (!command.prepare.empty()) {
    int rc = Spawn({"/bin/sh", "-c", command.prepare}, {});
    if (rc != 0) {
      throw std::runtime_error("the prepare command exited " + std::to_string(rc) + ": " +
                               command.prepare);
    }
  }
  std::int64_t started = NowNs();
  int rc = Spawn(command.argv, command.env);
  std::int64_t ended = NowNs();
  if (rc == 127) throw std::runtime_error("cannot run " + command.argv[0]);
  if (rc != 0 && !ignore_failure) {
    throw std::runtime_error("exit " + std::to_string(rc) + " of " + Describe(command) +
                             " (--ignore-failure allows it)");
  }
  return static_cast<double>(ended - started) / 1e6;
}

std::vector<PairTimes> ReadTimes(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<PairTimes> pairs;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int pair = 0;
    PairTimes times;
    if (!(fields >> pair >> times.a_ms >> times.b_ms)) {
      throw std::runtime_error(path + ": not a line of times: " + line);
    }
    pairs.push_back(times);
  }
  return pairs;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

int Main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "cawv-pairs: " << error.what() << "\n" << kUsage;
    return 2;
  }
  try {
    if (!options.stats.empty()) {
      std::cout << FormatSummary(
          Summarize(ReadTimes(options.stats), options.a_less, options.b_less));
      return 0;
    }
    std::vector<PairTimes> pairs = RunPairs(options.warmup, options.runs, [&options](Side side) {
      return RunOnce(side == Side::kA ? options.a : options.b, options.ignore_failure);
    });
    std::string times = "pair\ta_ms\tb_ms\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      char line[128];  // a pair number and two times
      int length = std::snprintf(line, sizeof line, "%zu\t%.4f\t%.4f\n", i + 1, pairs[i].a_ms,
                                 pairs[i].b_ms);
      if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) {
        throw std::runtime_error("a time too large to write");
      }
      times += line;
    }
    Write(options.out + ".tsv", times);
    std::string summary = FormatSummary(Summarize(pairs, options.a_less, options.b_less));
    Write(options.out + ".txt", summary);
    std::cout << summary;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "cawv-pairs: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace cawv_bench

int main(int argc, char** argv) { return cawv_bench::Main(argc, argv); }
