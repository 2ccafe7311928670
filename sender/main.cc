/*
 * Passes the command line to RunSender, whose result becomes the exit code.
 */
#include "send_main.h"

int main(int argc, char** argv) { return RunSender(argc, argv); }
