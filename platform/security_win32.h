// The security attributes of files and folders that every account may read and write: an
// access list with one entry granting Everyone (S-1-1-0) GENERIC_ALL, inherited by sub-folders
// and files. Windows only.
#pragma once

#include "platform/win32_util.h"

namespace platform {

// Built once per process with SetEntriesInAclW, InitializeSecurityDescriptor and
// SetSecurityDescriptorDacl, looked up in Advapi32.dll at run time; null when one of them is
// missing or fails (files are then created with the folder's inherited access).
SECURITY_ATTRIBUTES* SharedSecurityAttributesForFiles();

}  // namespace platform
