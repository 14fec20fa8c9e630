// Calls RegisterComServer for each argument, so a test can run it from a folder of its choice
// (the registration looks beside the running executable).
#include "controller/recorder_binding.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) kvcmd::RegisterComServer(argv[i]);
  return 0;
}
