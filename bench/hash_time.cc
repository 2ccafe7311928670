// cawv-hash-time: how long one check of a stored password hash takes in a
// process that has not hashed before, as in every sign-on of a tool (the
// memory the hash works in is new to the process, so its first touch of
// every page is part of the cost).
//
//   cawv-hash-time HASH PASSWORD RUNS
//
// Each check runs in a child of its own. Prints the median of RUNS checks
// in milliseconds; exits 1 when the password does not match the hash, so
// that a wrong setup never passes for a fast one.
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The time of one check in a new child, or a negative value on failure.
double TimeOneCheck(const char* hash, const char* password) {
  int result[2];
  if (pipe(result) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(result[0]);
    auto start = std::chrono::steady_clock::now();
    int rc = crypto_pwhash_str_verify(hash, password, std::strlen(password));
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    double value = rc == 0 ? took.count() : -2;
    ssize_t written = write(result[1], &value, sizeof value);
    _exit(written == static_cast<ssize_t>(sizeof value) ? 0 : 1);
  }
  close(result[1]);
  double value = -1;
  if (read(result[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = -1;
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 1) {
    std::fprintf(stderr, "usage: cawv-hash-time HASH PASSWORD RUNS\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::vector<double> times;
  for (int i = std::atoi(argv[3]); i > 0; --i) {
    double took = TimeOneCheck(argv[1], argv[2]);
    if (took == -2) {
      std::fprintf(stderr, "cawv-hash-time: the password does not match the hash\n");
      return 1;
    }
    if (took < 0) {
      std::perror("cawv-hash-time");
      return 1;
    }
    times.push_back(took);
  }
  std::sort(times.begin(), times.end());
  std::size_t n = times.size();
  double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("%.3f\n", median);
  return 0;
}
