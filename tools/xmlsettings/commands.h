// The xmlsettings command's work, on the settings store's public interface. Each function takes
// its inputs and the streams to print to, so tests run it without starting a process; main only
// hands over the arguments and the standard streams.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/xmlsettings/command_line.h"

namespace xmlsettings_tool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;   // no such value or key; check: the file is bad
inline constexpr int kExitUsage = 2;      // bad command line, type, path or value
inline constexpr int kExitFileError = 3;  // the settings file cannot be read or saved

// Ends a watch and carries what the store's watcher hands to it. Stop may be called from any
// thread (not from a signal handler), before the watch starts or while it runs; the watch
// prints what it was handed and returns kExitOk.
class WatchStop {
 public:
  void Stop();
  // For tests: blocks until a watch has its callback in place.
  void WaitUntilWatching();

 private:
  friend class WatchChannel;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool watching_ = false;
  std::deque<std::string> lines_;
};

// Parses `args` (without the program name) and runs the command; set --stdin reads `in`.
// Results go to `out`; errors
// are one line "xmlsettings: ..." on `err` (the store's own reports, for a malformed file say,
// go to standard error as the store writes them).
int RunXmlSettings(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, WatchStop& stop);

// The command of a parsed command line.
int RunCommand(const CommandLine& command, std::istream& in, std::ostream& out, std::ostream& err,
               WatchStop& stop);

}  // namespace xmlsettings_tool
