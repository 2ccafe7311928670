// Wrenfold's one check: can this repository name, user ID and password sign
// on? The installer that runs it reads the answer from the exit code alone.
#ifndef CAWV_CONNCHECK_CONNECTION_CHECK_H_
#define CAWV_CONNCHECK_CONNECTION_CHECK_H_

// The process exit codes; the installer knows no others.
enum WrenfoldExitCode {
  kWrenfoldSignedOn = 0,  // the kernel started and the sign-on returned 0
  kWrenfoldFailed = 1,    // usage shown, an argument too long, or a failed start or sign-on
};

// Runs one check from the command line; lower-cases argv[3] and argv[4] in
// place. Returns the exit code.
int RunConnectionCheck(int argc, char** argv);

#endif  // CAWV_CONNCHECK_CONNECTION_CHECK_H_
