/*
 * Hands the command line to Run and exits with its result.
 */
#include "web.h"

int main(int argc, char** argv) { return cawv::web::Run(argc, argv); }
