// Looks into a repository file with SQLite itself, past the code under test.
#ifndef CAWV_TESTS_REPOSITORY_SQLITE_PEEK_H_
#define CAWV_TESTS_REPOSITORY_SQLITE_PEEK_H_

#include <sqlite3.h>

#include <string>

namespace cawv::test {

// A second connection of the test's own.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { sqlite3_close(db_); }

  bool ok() const { return db_ != nullptr; }
  // SQLITE_OK or the failure of a statement without rows.
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The first column of the first row as text, or "(none)".
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string result = "(none)";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cawv::test

#endif  // CAWV_TESTS_REPOSITORY_SQLITE_PEEK_H_
