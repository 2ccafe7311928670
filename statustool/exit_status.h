// The exit codes of Calvorn2, the only report of a run without "/debug" or
// "/log"; the scripts that run it know no others.
#ifndef CALVORN2_EXIT_STATUS_H_
#define CALVORN2_EXIT_STATUS_H_

enum Calvorn2ExitCode {
  kExitUpdated = 0,       // SelectOurObject updated the object
  kExitUsage = 1,         // command line rejected, usage text shown
  kExitNotUpdated = 2,    // no kernel context after every attempt, or the update failed
  kExitSignOnFailed = 3,  // TNGWV_Repository_ConnectAndSignOn failed
  kExitNoCriteria = 4,    // TNGWV_ObjectCriteria_Allocate failed
};

#endif  // CALVORN2_EXIT_STATUS_H_
