// CAWVAPI_FAULTS and CAWVAPI_JOURNAL: read once, when the library is first
// used, so that the tests reach every failure path through the real tools.
#ifndef CAWV_AIDS_TESTING_AIDS_H_
#define CAWV_AIDS_TESTING_AIDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "faults.h"

namespace cawv {

struct CallDecision {
  enum class Kind {
    kCarryOut,   // no entry matches: the call does its work
    kScripted,   // an entry decides the call's result
    kMalformed,  // CAWVAPI_FAULTS could not be read: every call refuses
  };
  Kind kind = Kind::kCarryOut;
  std::int32_t code = 0;
  bool make_handle = false;
  std::optional<std::int32_t> output;

  bool Scripted() const { return kind == Kind::kScripted; }
};

// Counts this call of `operation` and says who decides it.
CallDecision DecideCall(Operation operation) noexcept;

// Whether CAWVAPI_JOURNAL names a file that could be opened.
bool JournalEnabled() noexcept;

// Appends one line (without its line feed) to the journal with one write.
void WriteJournalLine(const std::string& line) noexcept;

// Forgets the counts, closes the journal and reads both variables again at
// the next call. For unit tests, which change them between cases.
void ResetTestingAids() noexcept;

}  // namespace cawv

#endif  // CAWV_AIDS_TESTING_AIDS_H_
