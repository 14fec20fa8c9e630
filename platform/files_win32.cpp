// Windows implementation of files.h: CreateFileW with explicit sharing modes, last-write times
// from the open handle, MoveFileExW of a temporary file in the same folder for atomic
// replacement.
//
// What differs from the POSIX rules in files.h:
//   - Links: the file system's reparse points are followed by the system; no link rule applies
//     (ResolveLinks returns the path), since folders here are not shared the sticky way.
//   - Access: kEveryone creates files and folders with the process's shared security
//     attributes (a list granting Everyone full access, see SharedSecurityDescriptor), the
//     others with the folder's inherited access list. A replaced file's access list is carried
//     over to the file that replaces it.
//   - A file another process holds open without sharing cannot be opened: the open fails with
//     EACCES (ERROR_SHARING_VIOLATION) and the file is left as it is.
//   - Descriptors returned by OpenRegularFile are C runtime descriptors (_open_osfhandle).
//   - Folder locks are an exclusive, never shared open of "<folder>\.lock", deleted on close.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/security_win32.h"
#include "platform/win32_util.h"

#include <aclapi.h>  // after windows.h

#undef CopyFile  // the system's name for CopyFileW; files.h has a CopyFile of its own

namespace platform {
namespace {

using win32::Handle;
using win32::LastWin32Error;
using win32::LastWin32PathError;
using win32::Widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How often AtomicFileWriter::Commit tries to rename over a target that a reader has open.
constexpr int kRenameAttempts = 500;

// 100 ns ticks from 1601 to 1970.
constexpr int64_t kEpochDifference = 116444736000000000LL;

int64_t NanosecondsOf(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochDifference) * 100;
}

Result<FileVersion> VersionOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return LastWin32Error();
  FileVersion version;
  version.modified_ns = NanosecondsOf(info.ftLastWriteTime);
  version.device = info.dwVolumeSerialNumber;
  version.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  version.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  return version;
}


std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

SECURITY_ATTRIBUTES* AttributesFor(FileAccess access) {
  return access == FileAccess::kEveryone ? SharedSecurityAttributesForFiles() : nullptr;
}

std::error_code WriteAll(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size() - done, size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return LastWin32Error();
    if (written == 0) return ErrnoError(EIO);
    done += written;
  }
  return {};
}

// A handle for reading a regular file; EISDIR for a folder, EINVAL for a device or pipe.
Result<HANDLE> OpenForReading(const std::string& path, uint64_t max_bytes) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ErrnoError(EISDIR);
  // Readers let others read and replace the file, but not write into it while it is read.
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastWin32PathError(Widen(path));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return ErrnoError(EINVAL);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return LastWin32Error();
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes) return ErrnoError(EFBIG);
  return file.release();
}

// Gives the temporary file the access list of the file it replaces, as the rename would
// otherwise give the target the temporary file's. Best effort: where it fails the new file keeps
// the access list it was created with (its folder's, or the shared one for kEveryone).
void CarryAccessListOver(HANDLE target, const std::wstring& temp) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(target, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    // Inherited entries come from the folder again; a protected list stays protected.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetNamedSecurityInfoW(const_cast<wchar_t*>(temp.c_str()), SE_FILE_OBJECT, what,
                                  nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
}

std::wstring TemporaryNameFor(const std::string& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string name = DirectoryOf(target) + "\\." + BaseNameOf(target) + ".tmp" +
                           std::to_string(random() % 1000000000000ULL);
  return Widen(name);
}

}  // namespace

Result<FileVersion> ReadFileVersion(const std::string& path) {
  // Read attributes only, sharing everything: never in the way of a writer.
  Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return LastWin32Error();
  return VersionOfHandle(file.get());
}

bool MayFollowLink(uint32_t link_owner, uint32_t folder_mode, uint32_t folder_owner,
                   uint32_t caller) {
  constexpr uint32_t kSticky = 01000, kOthersWrite = 02;
  const bool shared = (folder_mode & kSticky) != 0 && (folder_mode & kOthersWrite) != 0;
  return !shared || link_owner == caller || link_owner == folder_owner;
}

Result<std::string> ResolveLinks(const std::string& path, LinkRule) { return path; }

Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes, FileVersion* version) {
  auto file = OpenForReading(path, max_bytes);
  if (!file) return file.error();
  if (version != nullptr) {
    auto opened = VersionOfHandle(file.value());
    if (!opened) {
      ::CloseHandle(file.value());
      return opened.error();
    }
    *version = opened.value();
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.value()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file.value());
    return ErrnoError(EMFILE);
  }
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes,
                                    FileVersion* version) {
  auto opened = OpenForReading(path, max_bytes);
  if (!opened) return opened.error();
  Handle file(opened.value());
  auto file_version = VersionOfHandle(file.get());
  if (!file_version) return file_version.error();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(file_version.value().size));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return LastWin32Error();
    if (n == 0) break;
    if (n > max_bytes - bytes.size()) return ErrnoError(EFBIG);
    bytes.append(buffer, n);
  }
  if (version != nullptr) *version = file_version.value();
  return bytes;
}

std::error_code ReadRegularFilePieces(const std::string& path, uint64_t max_bytes,
                                      const std::function<bool(std::string_view)>& piece, FileVersion* version) {
  auto opened = OpenForReading(path, max_bytes);
  if (!opened) return opened.error();
  Handle file(opened.value());
  auto file_version = VersionOfHandle(file.get());
  if (!file_version) return file_version.error();
  auto buffer = std::make_unique<char[]>(kReadPieceBytes);
  uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.get(), static_cast<DWORD>(kReadPieceBytes), &n, nullptr)) return LastWin32Error();
    if (n == 0) break;
    if (n > max_bytes - total) return ErrnoError(EFBIG);
    total += n;
    if (!piece(std::string_view(buffer.get(), n))) break;
  }
  if (version != nullptr) *version = file_version.value();
  return {};
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::error_code MakeDirectory(const std::string& path, FileAccess access) {
  if (!::CreateDirectoryW(Widen(path).c_str(), AttributesFor(access))) {
    return LastWin32PathError(Widen(path));
  }
  return {};
}

std::error_code KeepSharedFolderSticky(const std::string&) { return {}; }

std::error_code RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Widen(path).c_str())) return LastWin32Error();
  return {};
}

std::error_code CopyFile(const std::string& from, const std::string& to) {
  auto bytes = ReadWholeFile(from);
  if (!bytes) return bytes.error();
  Handle out(::CreateFileW(Widen(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return LastWin32PathError(Widen(to));
  std::error_code error = WriteAll(out.get(), bytes.value());
  if (!error && !::FlushFileBuffers(out.get())) error = LastWin32Error();
  out.reset();
  if (error) ::DeleteFileW(Widen(to).c_str());  // never leave a copy cut short
  return error;
}

std::error_code WriteRegularFileNoFollow(const std::string& path, std::string_view bytes) {
  if (IsDirectory(path)) return ErrnoError(EISDIR);
  // OPEN_ALWAYS keeps an existing file's access list; no sharing while it is rewritten.
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastWin32PathError(Widen(path));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return ErrnoError(EINVAL);
  if (!::SetEndOfFile(file.get())) return LastWin32Error();
  std::error_code error = WriteAll(file.get(), bytes);
  if (!error && !::FlushFileBuffers(file.get())) error = LastWin32Error();
  return error;
}

// A temporary file is opened without FILE_SHARE_DELETE, so one whose writer still runs cannot be
// deleted: whatever can be deleted is left over from a writer that is gone.
int ReclaimStaleTemporaryFiles(const std::string& target) {
  const std::string folder = DirectoryOf(target);
  const std::wstring pattern = Widen(folder + "\\." + BaseNameOf(target) + ".tmp*");
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    std::wstring name = found.cFileName;
    const std::wstring prefix = Widen("." + BaseNameOf(target) + ".tmp");
    bool digits = name.size() > prefix.size();
    for (size_t i = prefix.size(); i < name.size(); ++i) digits = digits && iswdigit(name[i]);
    if (!digits || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (::DeleteFileW((Widen(folder) + L"\\" + name).c_str())) ++removed;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return removed;
}

void AtomicFileWriter::DiscardTemporary() {
  if (fd_ >= 0) {
    ::_close(fd_);
    fd_ = -1;
  }
  if (named_) {
    ::DeleteFileW(Widen(temp_name_).c_str());
    named_ = false;
  }
}

std::error_code AtomicFileWriter::Open(const std::string& path, FileAccess access_for_new_file) {
  if (error_) return error_;
  target_ = path;
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Fail(ErrnoError(EISDIR));
  (void)ReclaimStaleTemporaryFiles(path);
  // The existing file's access list is carried over at Commit; a new file gets the attributes
  // of its access.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = TemporaryNameFor(path);
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                AttributesFor(access_for_new_file), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return Fail(LastWin32PathError(name));
    }
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd_ < 0) {
      ::CloseHandle(file);
      ::DeleteFileW(name.c_str());
      return Fail(ErrnoError(EMFILE));
    }
    named_ = true;
    temp_name_ = win32::Narrow(name);
    return {};
  }
  return Fail(ErrnoError(EEXIST));
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (std::error_code error = WriteAll(file, bytes)) return Fail(error);
  return {};
}

void AtomicFileWriter::StartFlush() {}

std::error_code AtomicFileWriter::Commit() {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (!::FlushFileBuffers(file)) return Fail(LastWin32Error());
  ::_close(fd_);
  fd_ = -1;
  const std::wstring temp = Widen(temp_name_);
  const std::wstring target = Widen(target_);
  // A target another handle holds open without sharing cannot be replaced: refused here, with
  // the target untouched, before anything else is tried.
  Handle probe(::CreateFileW(target.c_str(), DELETE | READ_CONTROL, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return Fail(LastWin32Error());
  if (probe.valid()) CarryAccessListOver(probe.get(), temp);
  probe.reset();
  // A read-only target is not replaced (as a rename over it would be refused).
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return Fail(ErrnoError(EACCES));
  // One rename within the folder: a reader finds the old file or the new one, never none.
  // (ReplaceFileW moves the old file aside first, and under Wine that leaves a moment with
  // no file at the name.) Wine refuses to rename over a file that any handle has open, where
  // Windows only asks that the handles share deletion, as readers here do: a reader's moment
  // is waited out, a second or two at most.
  for (int attempt = 1; !::MoveFileExW(temp.c_str(), target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
       ++attempt) {
    const DWORD why = ::GetLastError();
    if ((why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) ||
        attempt == kRenameAttempts)
      return Fail(LastWin32Error());
    ::Sleep(2);
  }
  named_ = false;
  auto version = ReadFileVersion(target_);
  if (version) written_ = version.value();
  return {};
}

std::error_code AtomicFileWriter::CommitInPlace() { return ErrnoError(ENOSYS); }

FolderLock::FolderLock(const std::string& folder) {
  const std::wstring name = Widen(folder + "\\.lock");
  for (int attempt = 0; attempt < 200 && !held_; ++attempt) {
    HANDLE lock = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
    if (lock != INVALID_HANDLE_VALUE) {
      fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(lock), _O_RDWR);
      if (fd_ < 0) ::CloseHandle(lock);
      held_ = fd_ >= 0;
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION ||
               ::GetLastError() == ERROR_ACCESS_DENIED) {
      ::Sleep(10);  // another process holds it
    } else {
      break;  // no lock can be made there; go on without
    }
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::_close(fd_);
}

std::string CurrentDirectory() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return {};
  buffer.resize(got);
  return win32::Narrow(buffer);
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return win32::Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string FullPath(const std::string& name) {
  const std::wstring wide = Widen(name.empty() ? std::string(".\\") : name);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return name;
  full.resize(got);
  return win32::Narrow(full);
}

}  // namespace platform
