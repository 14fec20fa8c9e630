#include "standin_support.h"

#if defined(_WIN32)
#include "standin_win32.h"
#else
#include <dlfcn.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace standin {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one look the same to the callers, so setting a variable to
// nothing turns its control off.
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0.
size_t Utf8SequenceLength(std::string_view bytes) {
  // Reads without a bounds check, so `bytes` must not be empty; `continuation` does check, which
  // makes a sequence cut off at the end count as invalid.
  auto b = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto continuation = [&](size_t i) { return i < bytes.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    // F0 followed by less than 90 would be an overlong form of a code point below U+10000, and F4
    // followed by 90 or more would lie above U+10FFFF.
    if (lead == 0xF0 && b(1) < 0x90) return 0;
    if (lead == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Splits the code point into groups of six bits from the low end. U+20AC takes the three-byte
// branch: 2 gives E2, 02 gives 82 and 2C gives AC. Surrogates are not checked here; WalkUtf16
// reports them separately.
void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code_point >> 6));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code_point >> 12));
    out->push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code_point >> 18));
    out->push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Walks UTF-16 code points; `unpaired` gets each lone surrogate.
template <class OnCodePoint, class OnUnpaired>
void WalkUtf16(const char16_t* text, OnCodePoint on_code_point, OnUnpaired unpaired) {
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t unit = *p;
    // Reading p[1] is in bounds because *p is not the terminator, and a terminator there fails the
    // range test. The pair D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex, and the extra step
    // then skips its second half.
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      on_code_point(0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00));
      ++p;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unpaired(unit);
    } else {
      on_code_point(unit);
    }
  }
}

#if !defined(_WIN32)
// A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and HOME is used
// instead. With neither there is no folder, and registration fails.
std::optional<std::string> UserDataFolder() {
  std::string data = EnvOrEmpty("XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/') return data;
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) return std::nullopt;
  return home + "/.local/share";
}

// The entry is a file named InprocServer32 in a folder named after the class, and its content is
// the library's path.
std::optional<std::string> RegistryEntryPath(const GUID& clsid) {
  std::optional<std::string> data = UserDataFolder();
  if (!data) return std::nullopt;
  return *data + "/com/CLSID/" + GuidText(clsid) + "/InprocServer32";
}
#endif

// Hands out the factory without counting a reference, which works because the factory is static
// and is never deleted.
HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* self, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (*iid != IID_IUnknown && *iid != IID_IClassFactory) return E_NOINTERFACE;
  *out = self;
  return S_OK;
}

// The factory lives as long as the library: counting is not needed.
ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory*) { return 2; }
ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory*) { return 1; }

HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* self, void* outer, const IID* iid,
                                                void** out) {
  // The cast relies on the interface being the first member of Factory. `out` is nulled before the
  // call, so a chosen error leaves the caller with null and no object.
  auto* factory = reinterpret_cast<Factory*>(self);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Call(factory->server, "CreateInstance", GuidText(*iid), [&]() -> int32_t {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return factory->create(iid, out);
  });
}

HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory*, BOOL) { return S_OK; }

}  // namespace

std::string GuidText(const GUID& guid) {
  // The text takes 38 characters, braces and hyphens included, plus the terminator, so 40 bytes
  // are enough.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

const IClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                        FactoryCreateInstance, FactoryLockServer};

// The variable carries the entry's name but not the server's, so
// KV_STANDIN_RESULT_DllRegisterServer applies to both servers.
std::optional<int32_t> ChosenResult(const std::string& entry) {
  return EnvNumber("KV_STANDIN_RESULT_" + entry);
}

// Accepts decimal or 0x-prefixed hex; text with anything left over, such as "5x", counts as no
// number.
std::optional<int32_t> EnvNumber(const std::string& variable) {
  std::string text = EnvOrEmpty(variable.c_str());
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::from_chars_result parsed{};
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    parsed = std::from_chars(first + 2, last, value, 16);
  } else {
    parsed = std::from_chars(first, last, value, 10);
  }
  if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
  // The range covers both ways of writing a 32-bit code: 0x80004005 and -2147467259 end up as the
  // same result.
  if (value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t Call(const char* server, const std::string& entry, const std::string& args,
             const std::function<int32_t()>& work, const std::string& extra) {
  std::optional<int32_t> chosen = ChosenResult(entry);
  // A chosen 0 is treated like no choice: the work still runs and its own result counts. Only a
  // non-zero value replaces the work, and with it all its side effects.
  int32_t result = chosen && *chosen != 0 ? *chosen : work();
  std::string line = std::string(server) + " " + entry;
  if (!args.empty()) line += " " + args;
  line += " -> " + std::to_string(result);
  if (!extra.empty()) line += " " + extra;
  // Logged after the work, since the line includes the result, as in "KVAPI StopRecording -> 5".
  Log(line);
  return result;
}

void Log(const std::string& line) {
  std::string path = EnvOrEmpty("KV_STANDIN_LOG");
  if (path.empty()) return;
  // One write per line in append mode, so lines of several processes never mix.
  if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

// Keeps any input on a single log line: a newline becomes \x0A and a lone E9 byte \xE9, while
// valid UTF-8 beyond ASCII passes unchanged.
std::string QuoteBytes(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    size_t length = Utf8SequenceLength(bytes);
    unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (length == 1 && c == '"') {
      out += "\\\"";
    } else if (length == 1 && c == '\\') {
      out += "\\\\";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      // An invalid byte has length 0. Consuming exactly one byte keeps the loop moving and lets a
      // valid sequence right after it be recognised.
      length = 1;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out + "\"";
}

// Null is written without quotes, so it differs from the string "null".
std::string Quote(const char* utf8) { return utf8 == nullptr ? "null" : QuoteBytes(utf8); }

std::string Quote(const char16_t* utf16) {
  if (utf16 == nullptr) return "null";
  // Runs of valid text are quoted as UTF-8; a lone surrogate is spelled out.
  std::string out = "\"";
  std::string run;
  // Quotes the collected run and strips the outer quotes, since the whole text gets one pair. It
  // must run before a surrogate is written, or the pieces would change order.
  auto flush = [&]() {
    std::string quoted = QuoteBytes(run);
    out += quoted.substr(1, quoted.size() - 2);
    run.clear();
  };
  WalkUtf16(
      utf16, [&](uint32_t code_point) { AppendUtf8(code_point, &run); },
      [&](uint32_t unit) {
        flush();
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
        out += escaped;
      });
  flush();
  return out + "\"";
}

// Unlike Quote, this yields plain text for paths, so a lone surrogate becomes U+FFFD. Null gives
// an empty string.
std::string ToUtf8(const char16_t* utf16) {
  std::string out;
  if (utf16 == nullptr) return out;
  WalkUtf16(
      utf16, [&](uint32_t code_point) { AppendUtf8(code_point, &out); },
      [&](uint32_t) { AppendUtf8(0xFFFD, &out); });
  return out;
}

std::string StateFolder() { return EnvOrEmpty("KV_STANDIN_STATE"); }

// On failure `bytes` keeps its old value, so a caller can set a default beforehand.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *bytes = content.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after closing, because buffered bytes may fail only when they are flushed. A file that
  // could not be opened is reported here too.
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

#if defined(_WIN32)
// Windows: the module's own file name, and the system's class registry (the user's classes).
std::string LibraryPathOf(const void* address) { return win32::ModulePathOf(address); }

HRESULT WriteRegistryEntry(const GUID& clsid, const std::string& library_path) {
  if (library_path.empty()) return SELFREG_E_CLASS;
  return win32::WriteClassEntry(GuidText(clsid), library_path) ? S_OK : SELFREG_E_CLASS;
}

HRESULT RemoveRegistryEntry(const GUID& clsid) {
  return win32::RemoveClassEntry(GuidText(clsid)) ? S_OK : SELFREG_E_CLASS;
}
#else
std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // The loader may report a relative name, which would mean something else to a process in another
  // working folder.
  fs::path absolute = fs::absolute(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : absolute.string();
}

HRESULT WriteRegistryEntry(const GUID& clsid, const std::string& library_path) {
  std::optional<std::string> entry = RegistryEntryPath(clsid);
  if (!entry || library_path.empty()) return SELFREG_E_CLASS;
  std::error_code ec;
  fs::create_directories(fs::path(*entry).parent_path(), ec);
  if (ec || !WriteFile(*entry, library_path + "\n")) return SELFREG_E_CLASS;
  return S_OK;
}

// A missing entry is not an error, so unregistering twice succeeds.
HRESULT RemoveRegistryEntry(const GUID& clsid) {
  std::optional<std::string> entry = RegistryEntryPath(clsid);
  if (!entry) return SELFREG_E_CLASS;
  std::error_code ec;
  fs::remove(*entry, ec);
  if (ec) return SELFREG_E_CLASS;
  fs::remove(fs::path(*entry).parent_path(), ec);  // only when empty; a failure is fine
  return S_OK;
}
#endif

// Only the server's own class is served; the factory's QueryInterface then decides on the
// interface.
HRESULT GetClassObject(Factory* factory, const GUID& clsid, const CLSID* asked, const IID* iid,
                       void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (asked == nullptr || *asked != clsid) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->iface.lpVtbl->QueryInterface(&factory->iface, iid, out);
}

}  // namespace standin
