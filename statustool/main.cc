/*
 * Passes the command line on and exits with the code returned.
 */
#include "main_flow.h"

int main(int argc, char** argv) { return RunStatusTool(argc, argv); }
