/*
 * Holds one sign-on and sends updates over it through the library's C calls. Open gains three
 * handles in turn: a kernel context, a signed-on repository and a criteria set. Apply puts the
 * object's name in the set, builds a property list for the new status, runs the update, then frees
 * the list and empties the set for the next line. A fatal return code, or a set that cannot be
 * emptied, marks the session broken, and the caller is expected to look at that after each Apply.
 */
#include "session.h"

#include <cstring>

#include "cawvapi_invoke.h"
#include "input_reader.h"
#include "platform.h"
#include "terminal_text.h"

namespace cawv::sender {
namespace {

const char kNameCriterion[] = "name";
const char kSeverityProperty[] = "severity";
const char kStatusNoProperty[] = "status_no";
const std::uint32_t kBusyPauseMs = 5000;  // Calvorn2's pause
// The length in bytes passed along with each 32-bit value.
const std::int32_t kIntSize = 4;
// Context names tried while the library answers that one is in use:
// "cawvsend", then "cawvsend1" to "cawvsend9".
const int kContextNames = 10;

// Codes without a text of their own become "refused"; the report adds the number.
const char* SignOnReason(std::int32_t rc) {
  switch (rc) {
    case CAWV_E_NO_REPOSITORY:
      return "no such repository";
    case CAWV_E_SIGN_ON:
      return "unknown user ID or wrong password";
    case CAWV_E_TEXT_TOO_LONG:
      return "a name or the password is longer than the library takes";
    case CAWV_E_STORAGE:
      return "the repository cannot be used";
    case CAWV_BUSY:
      return "the repository is busy";
    default:
      return "refused";
  }
}

// These codes speak of the session, not of one line, and Failed turns them into a broken session.
// CAWV_BUSY is not among them: a line that runs out of retries fails alone, and the next one gets
// its own tries.
bool Fatal(std::int32_t rc) {
  return rc == CAWV_E_STORAGE || rc == CAWV_E_BAD_HANDLE || rc == CAWV_E_NO_MEMORY;
}

}  // namespace

Session::~Session() { Close(); }

bool Session::Open(const std::string& repository, const std::string& user,
                   const std::string& password, std::string* why, std::int32_t* rc) {
  char context[16];  // "cawvsend" and one digit
  for (int n = 0; n < kContextNames; ++n) {
    std::strcpy(context, "cawvsend");
    if (n > 0) {
      // "cawvsend" fills places 0 to 7, so the digit goes to 8 and the end to 9: n = 3 gives
      // "cawvsend3". More than ten names would need a second digit here.
      context[8] = static_cast<char>('0' + n);
      context[9] = '\0';
    }
    *rc = CAWVAPI_INVOKE(TNGWV_Kernel_Start, context, &kernel_, 0);
    // Any other answer, success included, ends the search. If all ten names are in use, the last
    // code stays in `rc` and is reported below.
    if (*rc != CAWV_E_CONTEXT_IN_USE) break;
  }
  // A start may report success and leave no context behind: the handle decides.
  if (*rc != 0 || kernel_ == 0) {
    // Keeps a failed start from being reported with return code 0.
    if (*rc == 0) *rc = CAWV_E_BAD_HANDLE;
    *why = "cannot start a kernel context";
    return false;
  }
  *rc = CAWVAPI_INVOKE(TNGWV_Repository_ConnectAndSignOn, kernel_, repository.c_str(), &repository_,
                       user.c_str(), password.c_str());
  if (*rc != 0) {
    *why = "cannot sign on to " + ShownValue(repository) + " as " + ShownValue(user) + ": " +
           SignOnReason(*rc);
    // The kernel context stays in its member on this return; Close, which the destructor calls
    // too, stops it.
    return false;
  }
  *rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Allocate, &criteria_, 1);
  if (*rc != 0) {
    *why = "cannot allocate a criteria set";
    return false;
  }
  return true;
}

std::string Session::NativeError() {
  char text[256] = "";  // the store's message: up to 255 characters
  std::int32_t number = 0;
  CAWVAPI_INVOKE(TNGWV_Repository_GetNativeError, repository_, text,
                 static_cast<std::int32_t>(sizeof text), &number);
  // Ends the text whatever the call wrote, because the conversion to a string runs up to the first
  // zero.
  text[sizeof text - 1] = '\0';
  return text;
}

// Builds the outcome of a failed step and, as a side effect, marks the session broken when the
// code is fatal.
LineOutcome Session::Failed(std::int32_t rc, const std::string& message) {
  if (Fatal(rc)) broken_ = true;
  LineOutcome outcome;
  outcome.rc = rc;
  outcome.message = message;
  return outcome;
}

// `rc` steers the whole method: each step runs only while it is 0, so the first failure skips the
// later steps, keeps its own message and still reaches the clean-up at the end.
LineOutcome Session::Apply(const UpdateLine& line, std::optional<std::uint32_t> retry_busy) {
  const std::string& text = line.status_text;
  // The length counts the closing zero: the name "web1" is passed with 5.
  std::int32_t rc =
      CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Add, criteria_, kNameCriterion, TNGWV_VALUE_TEXT,
                     static_cast<std::int32_t>(line.name.size() + 1), line.name.c_str(), 0, 1);
  if (rc != 0) return Failed(rc, "the object name was refused");

  TNGWV_HANDLE list = 0;
  LineOutcome outcome;
  // Two properties at most go in: the severity, and the status number when the line has a text.
  rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Allocate, &list, text.empty() ? 1 : 2);
  if (rc != 0) {
    outcome = Failed(rc, "cannot allocate a property list");
  } else {
    // Code 1 means "leave the colour as it is": no severity goes to the list.
    std::int32_t severity = line.severity;
    if (line.severity != 1) {
      rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Add, list, kSeverityProperty, TNGWV_VALUE_INT32,
                          kIntSize, &severity, 0);
      if (rc != 0) outcome = Failed(rc, "the severity was refused");
    }
    std::int32_t status_no = 0;
    // The update takes a number, so the text is looked up first. Without the test of `rc`, a
    // refused severity could have its message overwritten here.
    if (rc == 0 && !text.empty()) {
      rc = CAWVAPI_INVOKE(TNGWV_StatusText_GetStatusNumber, repository_, text.c_str(), &status_no,
                          1);
      if (rc == CAWV_E_UNKNOWN_STATUS_TEXT) {
        outcome = Failed(rc, "no such status text \"" + ShownValue(text) + "\"");
      } else if (rc != 0) {
        outcome = Failed(rc, Fatal(rc) ? "the repository failed: " + TerminalText(NativeError())
                                       : "the status text's look-up failed");
      } else {
        rc = CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Add, list, kStatusNoProperty,
                            TNGWV_VALUE_INT32, kIntSize, &status_no, 0);
        if (rc != 0) outcome = Failed(rc, "the status number was refused");
      }
    }
    std::uint32_t retries = 0;
    // An earlier failure keeps the loop from starting. Inside, success leaves by break, a busy
    // answer sets `rc` back to 0 for another turn, and any other code stays nonzero and ends the
    // loop.
    while (rc == 0) {
      std::int32_t updated = 0;
      rc = CAWVAPI_INVOKE(TNGWV_Object_Update, repository_, line.class_name.c_str(), criteria_,
                          list, &updated);
      if (rc == 0) {
        outcome.applied = true;
        outcome.rc = 0;
        break;
      }
      // The limit counts retries, not updates: with 2, the update is tried three times with two
      // pauses, 10 s in all. With 0 the first busy answer is final, and without a value there is
      // no limit.
      if (rc == CAWV_BUSY && (!retry_busy || retries < *retry_busy)) {
        (void)NativeError();  // asked, as Calvorn2 asks, before the pause
        PlatformPause(kBusyPauseMs);
        ++retries;
        rc = 0;
        continue;
      }
      switch (rc) {
        case CAWV_E_UNKNOWN_CLASS:
          outcome = Failed(rc, "no such class");
          break;
        case CAWV_E_NO_MATCH:
          outcome = Failed(rc, "no such object");
          break;
        case CAWV_BUSY:
          outcome = Failed(rc, "the repository was still busy after " + std::to_string(retries) +
                                   (retries == 1 ? " retry" : " retries"));
          break;
        default:
          outcome = Failed(rc, Fatal(rc) ? "the repository failed: " + TerminalText(NativeError())
                                         : "the update was refused");
      }
    }
    // Reached by each path on which the list was allocated, failed steps included.
    CAWVAPI_INVOKE(TNGWV_ObjectPropertyList_Free, &list);
  }
  // The set is emptied for the next line; one that cannot be is of no more use.
  rc = CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Clear, criteria_);
  // The outcome is left alone: a line that was applied stays applied, and only the lines after it
  // are held back.
  if (rc != 0) broken_ = true;
  return outcome;
}

// Releases in the reverse order of Open. The tests for 0 let it follow an Open that stopped
// halfway, and zeroing the handles makes a second call harmless, as when the destructor runs after
// an explicit Close.
void Session::Close() {
  if (criteria_ != 0) CAWVAPI_INVOKE(TNGWV_ObjectCriteria_Free, &criteria_);
  if (repository_ != 0) CAWVAPI_INVOKE(TNGWV_Repository_Disconnect, &repository_);
  if (kernel_ != 0) CAWVAPI_INVOKE(TNGWV_Kernel_Stop, &kernel_);
  criteria_ = repository_ = kernel_ = 0;
}

}  // namespace cawv::sender
