// POSIX implementation of arguments.h: the arguments are the bytes the program was given.
#include "platform/arguments.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform
