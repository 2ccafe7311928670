/*
 * Picks one password source in a fixed order, reads it, and puts the result through the same tests
 * whichever source it was. A source that is chosen but cannot be read ends the search, and no
 * later one is tried.
 */
#include "password_source.h"

#include <cstdlib>

#include "cawvapi_limits.h"
#include "platform.h"

namespace cawv::sender {
namespace {

// Room for the longest password, its line end and more lines that are no
// concern of ours; more than that is no password file.
constexpr std::size_t kMostRead = 4096;

// Cuts at the first line feed, then drops one carriage return: "abc\r\nxyz" becomes "abc". The cut
// has to come first, as only then is the carriage return the last character. A text without a line
// end stays whole.
void FirstLine(std::string* text) {
  std::size_t end = text->find('\n');
  if (end != std::string::npos) text->resize(end);
  if (!text->empty() && text->back() == '\r') text->pop_back();
}

}  // namespace

bool ObtainPassword(const SenderOptions& options, std::string* password, std::string* why) {
  bool read = false;
  const char* from = "";
  if (options.password_file) {
    from = "the password file";
    read = ReadSecretFile(*options.password_file, kMostRead, password, why);
    if (read) FirstLine(password);
  } else if (options.password_fd) {
    from = "the password descriptor";
    read = ReadDescriptorLine(*options.password_fd, kMostRead, password, why);
    if (read) FirstLine(password);
  } else if (const char* variable = std::getenv("CAWV_PASSWORD");
             variable != nullptr && *variable != '\0') {
    from = "CAWV_PASSWORD";
    *password = variable;
    read = true;
  } else if (options.input != "-" && StandardInputIsTerminal()) {
    from = "the password typed";
    read = PromptHidden("Password for " + options.user + "@" + options.repository + ": ",
                        kCawvsendMaxPassword, password, why);
  } else {
    *why =
        "no password: give --password-file or --password-fd, set CAWV_PASSWORD, or run it on a "
        "terminal with the updates in a file";
    return false;
  }
  // The reader that failed has already set `why`.
  if (!read) return false;
  // A zero byte is refused because the session passes the password on as a C string, which would
  // end there.
  if (password->empty()) {
    *why = std::string(from) + " is empty";
  } else if (password->size() > kCawvsendMaxPassword) {
    *why = std::string(from) + " is longer than the " + std::to_string(kCawvsendMaxPassword) +
           " characters a password has";
  } else if (password->find('\0') != std::string::npos) {
    *why = std::string(from) + " holds a zero byte";
  } else {
    return true;
  }
  // A rejected password is not left with the caller.
  password->clear();
  return false;
}

}  // namespace cawv::sender
