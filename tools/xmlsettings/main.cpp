// xmlsettings: reads and changes settings files from the command line. See commands.h.
#include <iostream>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/interrupt.h"
#include "tools/xmlsettings/commands.h"

int main(int argc, char** argv) {
  // UTF-8 everywhere: files, application names and values are UTF-8 whatever the code page.
  const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
  // Never destroyed: the interrupt thread may use it until the process is gone.
  static xmlsettings_tool::WatchStop* const kStop = new xmlsettings_tool::WatchStop;
  xmlsettings_tool::WatchStop& stop = *kStop;
  // Only watch runs until interrupted; every other command keeps the usual end on Ctrl-C.
  const xmlsettings_tool::ParsedCommandLine parsed = xmlsettings_tool::ParseCommandLine(args);
  if (parsed.command && parsed.command->action == xmlsettings_tool::Action::kWatch) {
    platform::CallOnInterrupt([&stop] { stop.Stop(); });
  }
  return xmlsettings_tool::RunXmlSettings(args, std::cin, std::cout, std::cerr, stop);
}
