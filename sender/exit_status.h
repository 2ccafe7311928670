// The exit codes of cawvsend, the one report a script needs of a run.
#ifndef CAWV_SENDER_EXIT_STATUS_H_
#define CAWV_SENDER_EXIT_STATUS_H_

enum SenderExitCode {
  kSendAllApplied = 0,    // every line of the input was applied
  kSendUsage = 1,         // command line, password source or input refused; nothing applied
  kSendSomeFailed = 2,    // at least one line was not applied; the others were
  kSendSignOnFailed = 3,  // no kernel context, connection or sign-on; nothing applied
};

#endif  // CAWV_SENDER_EXIT_STATUS_H_
