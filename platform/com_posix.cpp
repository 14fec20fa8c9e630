// Linux implementation of com.h: the registry as files under the user's data folder, libraries
// through dynamic_library.h, initialisation counted per thread.
#include "platform/com.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/shell_folders.h"

namespace platform {
namespace {

// CoInitialize calls of this thread not yet balanced by CoUninitialize. Being thread-local it
// needs no lock, and one thread's initialisation does not count for another.
thread_local unsigned t_initialize_count = 0;

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Creates every missing level of an absolute folder path.
bool MakeDirectories(const std::string& folder) {
  // The search starts at 1 to skip the root slash: "/a/b" tries "/a", then, with no slash left,
  // the whole path as the last level.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string level = folder.substr(0, slash);
    // An existing level is no failure, so repeated registration works. EEXIST is also reported for
    // a plain file of that name, which is why the end result is tested with IsDirectory.
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return IsDirectory(folder);
}

}  // namespace

HRESULT CoInitialize(void* reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return t_initialize_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initialize_count > 0) --t_initialize_count;
}

HRESULT CoCreateInstance(const CLSID& clsid, void* outer, DWORD context, const IID& iid,
                         void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (t_initialize_count == 0) return CO_E_NOTINITIALIZED;
  if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;

  std::optional<std::string> library_path = RegisteredInprocServer(clsid);
  // An entry with an empty first line arrives here as an empty string, not nullopt, and fails the
  // absolute path test.
  if (!library_path || !IsAbsolutePath(*library_path)) return REGDB_E_CLASSNOTREG;

  // Code of the library runs as the caller: a file another account can change is refused.
  DynamicLibrary library = DynamicLibrary::OpenTrusted(*library_path);
  // Asked before IsOpen, so that a refused file is reported as E_ACCESSDENIED and not as a library
  // that could not be loaded.
  if (library.Untrusted()) return E_ACCESSDENIED;
  if (!library.IsOpen()) return CO_E_DLLNOTFOUND;
  auto get_class_object = library.Function<PFN_DllGetClassObject>("DllGetClassObject");
  if (get_class_object == nullptr) return CO_E_ERRORINDLL;
  // From here on code of the library runs and may leave objects or threads behind.
  library.KeepLoaded();

  void* raw_factory = nullptr;
  HRESULT result = get_class_object(&clsid, &IID_IClassFactory, &raw_factory);
  if (FAILED(result)) return result;
  // A success code with a null pointer would crash at the method table below, so it is turned into
  // a failure; the object gets the same check.
  if (raw_factory == nullptr) return E_UNEXPECTED;
  // Adopts the reference DllGetClassObject gave, so every return below releases the factory, also
  // when CreateInstance fails.
  ComRef<IClassFactory> factory(static_cast<IClassFactory*>(raw_factory));

  void* object = nullptr;
  result = factory.get()->lpVtbl->CreateInstance(factory.get(), outer, &iid, &object);
  if (FAILED(result)) return result;
  if (object == nullptr) return E_UNEXPECTED;
  *out = object;
  // Returned as the factory gave it, so a success code other than S_OK reaches the caller.
  return result;
}

std::optional<std::string> InprocServerEntryPath(const CLSID& clsid) {
  std::optional<std::string> data = ShellFolderPath(ShellFolder::kUserData);
  if (!data) return std::nullopt;
  return *data + "/com/CLSID/" + GuidToString(clsid) + "/InprocServer32";
}

std::optional<std::string> RegisteredInprocServer(const CLSID& clsid) {
  std::optional<std::string> entry = InprocServerEntryPath(clsid);
  if (!entry) return std::nullopt;
  Result<std::string> content = ReadWholeFile(*entry);
  if (!content) return std::nullopt;
  // Without a line break, find gives npos and substr takes the whole content, so an unterminated
  // single line is read too.
  std::string line = content.value().substr(0, content.value().find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

HRESULT RegisterInprocServer(const CLSID& clsid, const std::string& library_path) {
  // The entry is read back only up to its first line break, so a path containing one would come
  // back cut short.
  if (!IsAbsolutePath(library_path) || library_path.find('\n') != std::string::npos)
    return E_INVALIDARG;
  std::optional<std::string> entry = InprocServerEntryPath(clsid);
  if (!entry || !MakeDirectories(FolderOf(*entry))) return SELFREG_E_CLASS;
  // A true result of the write means an error, so this branch is the failure.
  if (WriteFileAtomically(*entry, library_path + "\n")) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT UnregisterInprocServer(const CLSID& clsid) {
  std::optional<std::string> entry = InprocServerEntryPath(clsid);
  if (!entry) return SELFREG_E_CLASS;
  // A missing entry counts as removed, which lets unregistering be repeated.
  if (::unlink(entry->c_str()) != 0 && errno != ENOENT) return SELFREG_E_CLASS;
  ::rmdir(FolderOf(*entry).c_str());  // only succeeds when nothing else is left in it
  return S_OK;
}

}  // namespace platform
