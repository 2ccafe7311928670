/*
 * Runs the tool on the process's standard streams and returns its exit status.
 */
#include <iostream>

#include "admin.h"

int main(int argc, char** argv) {
  return cawv::admin::RunAdmin(argc, argv, std::cin, std::cout, std::cerr);
}
