// cawv-hash-time: how long one check of a stored password hash takes, the
// step of every sign-on whose cost the repository's hash settings decide.
//
//   cawv-hash-time HASH PASSWORD RUNS
//
// Prints the median of RUNS checks in milliseconds; exits 1 when the
// password does not match, so that a wrong setup never passes for a fast
// one.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 1) {
    std::fprintf(stderr, "usage: cawv-hash-time HASH PASSWORD RUNS\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const char* hash = argv[1];
  const char* password = argv[2];
  std::vector<double> times;
  for (int i = std::atoi(argv[3]); i > 0; --i) {
    auto start = std::chrono::steady_clock::now();
    int rc = crypto_pwhash_str_verify(hash, password, std::strlen(password));
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (rc != 0) {
      std::fprintf(stderr, "cawv-hash-time: the password does not match the hash\n");
      return 1;
    }
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  std::size_t n = times.size();
  double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("%.3f\n", median);
  return 0;
}
