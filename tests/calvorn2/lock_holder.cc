// Holds the write lock of a repository file, as another writer would, so
// that a test can watch Calvorn2 wait for it. Creates the signal file once
// it holds the lock, so that the test knows when to start, and lets go once
// the release file exists, so that the test decides when: after it has seen
// Calvorn2 meet the lock. It gives up (exit code 1) after a minute without
// the release file, so that a failed test never leaves it behind.
//
// usage: calvorn2_lock_holder DB_FILE SIGNAL_FILE RELEASE_FILE
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

int Fail(sqlite3* db, const char* step) {
  fprintf(stderr, "lock holder: %s: %s\n", step, db != nullptr ? sqlite3_errmsg(db) : "no memory");
  sqlite3_close(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: calvorn2_lock_holder DB_FILE SIGNAL_FILE RELEASE_FILE\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return Fail(db, "open");
  }
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "BEGIN IMMEDIATE");
  }
  FILE* signal = fopen(argv[2], "w");
  if (signal == nullptr || fclose(signal) != 0) return Fail(db, "signal file");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (access(argv[3], F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "lock holder: no release file within a minute\n");
      sqlite3_close(db);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "ROLLBACK");
  }
  sqlite3_close(db);
  return 0;
}
