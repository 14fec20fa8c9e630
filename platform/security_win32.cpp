/*
 * Builds one SECURITY_ATTRIBUTES for the whole process on the first request and hands every later
 * caller the same pointer. Build links the attributes to a descriptor and the descriptor to an
 * access list, and keeps them in a function-local static so that they outlive the call. A failed
 * lookup or build step gives null, and call_once keeps that outcome too, so a failure is not
 * retried.
 */
#include "platform/security_win32.h"

#include <aclapi.h>

#include <mutex>

namespace platform {
namespace {

using SetEntriesInAclWFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
using InitializeSecurityDescriptorFn = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD);
using SetSecurityDescriptorDaclFn = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);

// The members refer to one another by address, so a copy would still point at the original's
// descriptor.
struct Shared {
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_DESCRIPTOR descriptor{};
  PACL acl = nullptr;  // stays allocated for the life of the process, as the descriptor uses it
  bool built = false;
};

Shared* Build() {
  static Shared shared;
  HMODULE advapi = ::LoadLibraryW(L"Advapi32.dll");
  if (advapi == nullptr) return nullptr;
  auto set_entries = reinterpret_cast<SetEntriesInAclWFn>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "SetEntriesInAclW")));
  auto initialize = reinterpret_cast<InitializeSecurityDescriptorFn>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "InitializeSecurityDescriptor")));
  auto set_dacl = reinterpret_cast<SetSecurityDescriptorDaclFn>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "SetSecurityDescriptorDacl")));
  if (set_entries == nullptr || initialize == nullptr || set_dacl == nullptr) return nullptr;

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return nullptr;
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this string field carries the SID pointer, hence the cast.
  entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);

  // The order matters: the descriptor must be initialized and the list allocated before the list
  // is attached. The null old list makes the new one hold this entry alone.
  const bool ok = initialize(&shared.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                  set_entries(1, &entry, nullptr, &shared.acl) == ERROR_SUCCESS &&
                  set_dacl(&shared.descriptor, TRUE, shared.acl, FALSE);
  ::FreeSid(everyone);
  ::FreeLibrary(advapi);  // the list lives in the process heap, not in the library
  if (!ok) return nullptr;
  shared.attributes.nLength = sizeof shared.attributes;
  // Child processes do not inherit handles opened with these attributes.
  shared.attributes.bInheritHandle = FALSE;
  shared.attributes.lpSecurityDescriptor = &shared.descriptor;
  shared.built = true;
  return &shared;
}

}  // namespace

SECURITY_ATTRIBUTES* SharedSecurityAttributesForFiles() {
  static std::once_flag once;
  static Shared* shared = nullptr;
  std::call_once(once, [] { shared = Build(); });
  return shared != nullptr ? &shared->attributes : nullptr;
}

}  // namespace platform
