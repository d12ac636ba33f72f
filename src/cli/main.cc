// The vorlane executable: hands the command line to the run sequence.
#include <iostream>

#include "cli/run_converter.h"

int main(int argc, char** argv) {
  const int status = runConverter(argc, argv, std::cout);
  std::cout.flush();
  return status;
}
