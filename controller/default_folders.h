// The folders the controller falls back to when no option names one.
#pragma once

#include <string>

namespace kvcmd {

// The folder of the running executable with a trailing "/"; "" when it cannot be read.
std::string ProgramFolder();

// <documents>/NW Kavrel Exports (the documents folder is created when missing), else
// <program folder>Exports when the documents folder cannot be determined.
std::string DefaultExportFolder();

// <user application data>/Nortwick (the application-data folder is created when missing), else
// <program folder>Temp when that folder cannot be determined.
std::string DefaultTempFolder();

}  // namespace kvcmd
