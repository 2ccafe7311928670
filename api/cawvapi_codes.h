// Return codes of the CAWVAPI operations. Every operation returns one of
// these as a signed 32-bit integer; 0 is success, anything else a failure.
// Callers of the platform library must treat every non-zero value other
// than CAWV_BUSY as final; only CAWV_BUSY invites a new attempt.
#ifndef CAWVAPI_CODES_H_
#define CAWVAPI_CODES_H_

enum CawvReturnCode {
  CAWV_OK = 0,
  CAWV_E_INVALID_ARGUMENT = 1,      // null pointer, or a constant argument out of range
  CAWV_E_BAD_HANDLE = 2,            // handle unknown, already released, or of another kind
  CAWV_E_TEXT_TOO_LONG = 3,         // a text argument exceeds its limit
  CAWV_E_NO_MEMORY = 4,             // allocation failed
  CAWV_E_CONTEXT_IN_USE = 5,        // a kernel context of that name is already started
  CAWV_E_NO_REPOSITORY = 6,         // repository name invalid, or no such repository
  CAWV_E_SIGN_ON = 7,               // unknown user ID or wrong password (never told apart)
  CAWV_E_UNKNOWN_PROPERTY = 8,      // property name not known for criteria or property lists
  CAWV_E_BAD_VALUE_TYPE = 9,        // value type or size does not fit the property
  CAWV_E_UNKNOWN_CLASS = 10,        // no object class of that name
  CAWV_E_NO_MATCH = 11,             // no object matches the criteria
  CAWV_E_UNKNOWN_STATUS_TEXT = 12,  // no status number for that text
  CAWV_E_LIST_FULL = 13,            // more properties added than the list was allocated for
  CAWV_E_STORAGE = 14,              // the store failed (I/O, corruption); see the native error
  CAWV_BUSY = 29,                   // the repository is locked by another writer; try again
};

#endif  // CAWVAPI_CODES_H_
