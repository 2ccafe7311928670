// One kernel context, one connection and one criteria set for the whole
// input, and for each line the selection, property list and update that
// Calvorn2 makes for one object.
#ifndef CAWV_SENDER_SESSION_H_
#define CAWV_SENDER_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cawvapi.h"
#include "update_line.h"

namespace cawv::sender {

// What became of one line.
struct LineOutcome {
  bool applied = false;
  std::optional<std::int32_t> rc;  // none: never sent
  std::string message;             // empty when applied
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Releases whatever is held, in reverse order of acquisition.
  ~Session();

  // Starts the kernel context, connects and signs on, and allocates the
  // criteria set. False with `why` and `rc` set when any of them fails.
  bool Open(const std::string& repository, const std::string& user, const std::string& password,
            std::string* why, std::int32_t* rc);

  // Sends one line. An update answered 29 is tried again after a pause of
  // 5 s, at most `retry_busy` times (none: for as long as it takes).
  LineOutcome Apply(const UpdateLine& line, std::optional<std::uint32_t> retry_busy);

  // Whether the connection can no longer be trusted: a call was answered
  // 14 (the store failed: a server connection lost, a file that cannot be
  // written), 2 (a handle the library no longer knows) or 4 (no memory).
  // Every later line would fail the same way, so none is sent.
  bool broken() const { return broken_; }

  void Close();

 private:
  // The native error of the connection, for a message.
  std::string NativeError();
  LineOutcome Failed(std::int32_t rc, const std::string& message);

  TNGWV_HANDLE kernel_ = 0;
  TNGWV_HANDLE repository_ = 0;
  TNGWV_HANDLE criteria_ = 0;
  bool broken_ = false;
};

}  // namespace cawv::sender

#endif  // CAWV_SENDER_SESSION_H_
