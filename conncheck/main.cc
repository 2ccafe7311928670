/*
 * Hands the command line over and exits with its result.
 */
#include "connection_check.h"

int main(int argc, char** argv) { return RunConnectionCheck(argc, argv); }
