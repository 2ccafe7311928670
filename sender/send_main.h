// cawvsend as a function: parses the command line, reads and checks the
// whole input, signs on once and applies each line; returns the exit code
// (exit_status.h).
#ifndef CAWV_SENDER_SEND_MAIN_H_
#define CAWV_SENDER_SEND_MAIN_H_

int RunSender(int argc, char** argv);

#endif  // CAWV_SENDER_SEND_MAIN_H_
