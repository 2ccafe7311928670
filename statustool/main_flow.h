// The body of Calvorn2, from the command line to the exit code.
#ifndef CALVORN2_MAIN_FLOW_H_
#define CALVORN2_MAIN_FLOW_H_

// Returns the exit code: 0 updated, 1 command line rejected (the usage
// shown, nothing else done), 2 no kernel context or the update failed,
// 3 sign-on failed, 4 no criteria set.
int RunStatusTool(int argc, char** argv);

#endif  // CALVORN2_MAIN_FLOW_H_
