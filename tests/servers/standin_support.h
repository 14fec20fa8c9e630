// Shared pieces of the stand-in servers: what a test chooses (through the environment), the
// call log, the recorder's state folder, and the registry entry of a library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace standin {

// The result the test chose for `entry` in KV_STANDIN_RESULT_<entry>: decimal with an optional
// sign, or hex after "0x" (0x80004005 is read as the 32-bit pattern). nullopt when unset or
// not a number.
std::optional<int32_t> ChosenResult(const std::string& entry);
// The environment variable `variable` read as ChosenResult reads its numbers.
std::optional<int32_t> EnvNumber(const std::string& variable);

// Runs a call: the chosen result when it is non-zero (the call then does nothing), else what
// `work` returns. Logs "<server> <entry>[ <args>] -> <result>[ <extra>]".
int32_t Call(const char* server, const std::string& entry, const std::string& args,
             const std::function<int32_t()>& work, const std::string& extra = {});

// Appends one line to the file named by KV_STANDIN_LOG; nothing when it is unset.
void Log(const std::string& line);

// A string argument as the log writes it: in double quotes, with \" \\ and \xNN for control
// characters and bytes that are not UTF-8; "null" for a null pointer. UTF-16 is written as
// UTF-8, an unpaired surrogate as \uXXXX.
std::string Quote(const char* utf8);
std::string Quote(const char16_t* utf16);
std::string QuoteBytes(std::string_view bytes);

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string ToUtf8(const char16_t* utf16);

// "{8320BDC5-9097-4353-A73C-6697F11D4CAB}".
std::string GuidText(const GUID& guid);

// The folder named by KV_STANDIN_STATE; empty when unset.
std::string StateFolder();

bool ReadFile(const std::string& path, std::string* bytes);
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The absolute path of the loaded library that holds `address`.
std::string LibraryPathOf(const void* address);

// Writes or removes <user data>/com/CLSID/{CLSID}/InprocServer32, as a server library does.
HRESULT WriteRegistryEntry(const GUID& clsid, const std::string& library_path);
HRESULT RemoveRegistryEntry(const GUID& clsid);

// A class factory that makes objects through `create`; one per library, never freed.
struct Factory {
  IClassFactory iface;
  const char* server;
  HRESULT (*create)(const IID* iid, void** out);
};
extern const IClassFactoryVtbl kFactoryVtbl;

// DllGetClassObject for a library whose one class is `clsid`.
HRESULT GetClassObject(Factory* factory, const GUID& clsid, const CLSID* asked, const IID* iid,
                       void** out);

}  // namespace standin
