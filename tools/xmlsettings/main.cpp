// xmlsettings: reads and changes settings files from the command line. See commands.h.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/xmlsettings/commands.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return xmlsettings_tool::RunXmlSettings(args, std::cout, std::cerr,
                                          [] { return g_interrupted == 0; });
}
