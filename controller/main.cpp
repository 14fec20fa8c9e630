// KVCmd: drives the screen recorder from the command line, one action per run.
#include <string>
#include <vector>

#include "controller/kvcmd_run.h"

int main(int argc, char** argv) {
  return kvcmd::RunKVCmd(std::vector<std::string>(argv, argv + argc));
}
