// The failures that the admin side of every store reports.
#ifndef CAWV_COMMON_ERRORS_H_
#define CAWV_COMMON_ERRORS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cawv {

// Every failure of the admin side of a store: a message fit to show a user
// as it stands.
class RepositoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A removal refused because something still uses what would go; the
// message says what and how much, and `force` would remove it anyway.
class InUseError : public RepositoryError {
 public:
  using RepositoryError::RepositoryError;
};

// The refusal of one record of a bulk import that the store found only
// after it had taken later ones: `line` is the one the record came with.
class RecordError : public RepositoryError {
 public:
  RecordError(std::uint64_t line, const std::string& what) : RepositoryError(what), line_(line) {}
  std::uint64_t line() const { return line_; }

 private:
  std::uint64_t line_;
};

}  // namespace cawv

#endif  // CAWV_COMMON_ERRORS_H_
