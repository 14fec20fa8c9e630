// The usage text KVCmd prints, byte for byte, as the tests expect it.
#pragma once

// Holds the complete usage text that a test compares with the captured output of PrintUsage, so
// every space and blank line counts. Neighbouring literals are joined with nothing between them:
// "command line " and "options.\n" print as one line. Being inline, the constant can be included
// by several source files without clashing definitions.
inline constexpr char kExpectedUsage[] =
    "\n  KVCmd.exe [action] [options]\n\n"
    "  Actions:\n\n"
    "    /start                       Start recording.\n"
    "    /stop                        Stop recording.\n"
    "    /save-config                 Overwrite KVCmd configuration with currert command line "
    "options.\n"
    "    /export-configs [filePath]   Export all configuration files to [filePath] folder.\n\n"
    "  Options:\n\n"
    "    /save-kvr   [fileName]       Save recorded movie to [fileName].\n"
    "    /save-avi   [fileName]       Export recorded movie to AVI.\n"
    "    /avi-config [fileName]       Use AVI export configuration file.\n"
    "    /save-wmv   [fileName]       Export recorded movie to WMV.\n"
    "    /wmv-config [fileName]       Use WMV export configuration file.\n"
    "    /save-swf   [fileName]       Export recorded movie to Flash.\n"
    "    /swf-config [fileName]       Use Flash export configuration file.\n"
    "    /recorder-config [fileName]  Use custom recorder config file.\n\n";
