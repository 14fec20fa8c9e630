// Files and folders. Paths are UTF-8; the paths built here use kPathSeparator.
//
// Shared folders and links. A folder that every account may write is kept sticky (01777), so
// that an account can delete or rename only its own entries there. Such a folder is also where
// another account can plant a symbolic link under a name that a program is about to read or
// write, so every function below that reads or writes a named file follows the rule of the
// kernel's protected_symlinks, whatever that setting says: a symbolic link in a folder that is
// sticky and writable by every account is followed only when it belongs to the calling account
// (effective uid) or to the folder's owner; otherwise the call fails with EACCES. Links
// anywhere else are followed as usual. Only the links of the last path component are checked
// this way (the folders above a settings file belong to the administrator or the user).
//
// Reading. Every read opens the file without blocking (a FIFO or a device with no writer
// cannot stall the caller), accepts only a regular file, and bounds the size before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace platform {

// The folder separator of the paths the system builds, and every character that separates
// folders in a path it is given: "/" here, "\" (and "/") on Windows.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kPathSeparators = "/";
#endif

// Permissions of files and folders that the project creates.
enum class FileAccess {
  kDefault,     // 0666 / 0777 less the umask
  kOwnerOnly,   // 0600 / 0700: a user's private settings
  kEveryone,    // 0666 / 01777 (sticky) whatever the umask: files shared by every account
  kPublicRead,  // 0644 / 0755 whatever the umask: written by the owner, read by everyone
};

// The largest file the read functions accept by default: far above any settings or
// configuration file (a settings file of a million values is about 175 MB), and small enough
// that a link to /dev/zero or an endless file cannot exhaust memory.
inline constexpr uint64_t kMaxReadBytes = uint64_t{256} << 20;

// What tells one state of a file's content from another: its last-write time in nanoseconds
// and, because the file clock advances in ticks of a few milliseconds, the file's identity
// and size, so that a file replaced (by rename, which gives a new file) or rewritten to another
// length within one tick still counts as changed.
struct FileVersion {
  int64_t modified_ns = 0;  // last modification, nanoseconds since 1 January 1970 UTC
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;

  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path` (a symbolic link is followed), or the error that kept it
// from being read (the file is missing, or a folder on the way cannot be searched).
Result<FileVersion> ReadFileVersion(const std::string& path);

// The rule for links in shared folders (see above), on the owners and the folder's mode:
// true when a link owned by `link_owner` in a folder of `folder_mode` owned by `folder_owner`
// may be followed by a process whose effective uid is `caller`.
bool MayFollowLink(uint32_t link_owner, uint32_t folder_mode, uint32_t folder_owner,
                   uint32_t caller);

// Which symbolic links ResolveLinks follows.
enum class LinkRule {
  kSharedFolders,  // the rule for links in shared folders (see above)
  kCallerOrRoot,   // only links of the caller (effective uid) or of root, in any folder: for a
                   // privileged program whose folder an older install may have left writable
};

// Follows the symbolic links of the last component of `path` under `rule` and returns the
// path of what they lead to (the path itself when it is no link, or missing). A dangling link
// leads to the path it names, which a write then creates. EACCES when a link may not be
// followed (nothing behind it is touched), ELOOP after 40 links.
Result<std::string> ResolveLinks(const std::string& path,
                                 LinkRule rule = LinkRule::kSharedFolders);

// Opens a regular file for reading, following links under the rule above. The open does not
// block (O_NONBLOCK, cleared once the file is known to be regular); the result is the
// descriptor (close-on-exec; the caller closes it). Fails with EISDIR for a folder, EINVAL
// for anything else that is not a regular file (FIFO, device, socket), EFBIG for a file
// larger than `max_bytes`, EACCES for a link the rule refuses, else the error of open.
// `version`, when given, receives the opened file's version.
Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes = kMaxReadBytes,
                            FileVersion* version = nullptr);

// The whole content of a regular file opened by OpenRegularFile, with its errors; EFBIG also
// when the file grows beyond `max_bytes` while it is read. `version` receives the version of
// the file that was read (taken from the open descriptor, not from the path afterwards).
Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes = kMaxReadBytes,
                                    FileVersion* version = nullptr);

// The size of the pieces ReadRegularFilePieces hands over. A reader that builds something from
// a file (a settings tree) holds the piece beside what it builds; pieces of this size cost no
// more to read than larger ones and stay small beside a small file's content.
inline constexpr std::size_t kReadPieceBytes = 16 * 1024;

// The same file handed to `piece` as it is read, in order, in pieces of at most kReadPieceBytes,
// so that it is never held whole; the same errors. Stops early, without an error, when `piece` returns
// false. `version` as for ReadRegularFile.
std::error_code ReadRegularFilePieces(const std::string& path, uint64_t max_bytes,
                                      const std::function<bool(std::string_view)>& piece,
                                      FileVersion* version = nullptr);

// True when something (file, folder, ...) exists at the path; symlinks are followed.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Creates one folder level. An existing folder is an error (EEXIST), as is a missing parent.
// Except for kDefault the folder gets exactly its access's mode, whatever the umask.
std::error_code MakeDirectory(const std::string& path, FileAccess access = FileAccess::kDefault);

// Gives a folder that every account may write, but that lacks the sticky bit (made by an older
// version, or by hand), the sticky bit, when the caller may change its mode (its owner, or
// root). Nothing for any other folder.
std::error_code KeepSharedFolderSticky(const std::string& path);

std::error_code RemoveFile(const std::string& path);

// Copies a regular file, replacing the destination when it exists.
std::error_code CopyFile(const std::string& from, const std::string& to);

// The whole content of a file of any kind and size, opened without blocking (a FIFO with no
// writer reads as empty). For files that others may place, use ReadRegularFile.
Result<std::string> ReadWholeFile(const std::string& path);

// For a file whose name someone else may have taken first (a folder the user names, where
// another account may have planted a link, a FIFO or a device under the expected name):
// Writes `bytes` as the whole content of the file at `path`, creating it (0666 less the
// umask) when it is missing and otherwise writing into it in place, so an existing file keeps
// its owner and permissions and one its owner made read-only is not replaced. The name itself
// is never followed as a symbolic link (ELOOP, nothing written anywhere), the open never
// blocks, and only a regular file is written: EISDIR for a folder, EINVAL for a FIFO, device
// or socket (left untouched, not even truncated).
std::error_code WriteRegularFileNoFollow(const std::string& path, std::string_view bytes);


// Replaces the file at `path` with `bytes` atomically: the bytes go to a temporary file in the
// same folder, which is flushed to disk and renamed over the target. On any failure the old
// file is left exactly as it was and the temporary file is removed. A target that is a symbolic
// link stays one (the file it points to is replaced), under the rule for links above. An
// existing file keeps its permission bits; a new file is created with `access_for_new_file`.
// In a sticky folder where the target belongs to another account (so that it may not be
// replaced by rename), the bytes are written into it in place instead: see AtomicFileWriter.
std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes,
                                    FileAccess access_for_new_file = FileAccess::kDefault);

// Replaces a file atomically with bytes written piece by piece, with the promises of
// WriteFileAtomically: Open creates the temporary file beside the target (following symbolic
// links under the rule above, taking an existing file's permission bits, else
// `access_for_new_file`), Write appends to it, Commit flushes it to disk and renames it over
// the target. Until Commit succeeds the target is untouched; after any failure, or destruction
// without Commit, the temporary file is removed. After an error every further call returns
// that error. The target must be a regular file or missing (EISDIR for a folder, EINVAL for
// anything else).
//
// Temporary files. Where the file system allows, the temporary file has no name until Commit
// (O_TMPFILE), so a process killed while writing leaves nothing behind. Otherwise, and in the
// instant between naming and renaming, it is a hidden file ".<name>.tmp<digits>" that its
// writer holds locked (flock); Open removes every such file of the same target whose lock is
// free, i.e. whose writer is gone (ReclaimStaleTemporaryFiles).
//
// In place. When the rename is refused (EPERM or EACCES: a sticky folder and a target that
// belongs to another account), Commit writes the bytes into the target itself: it opens the
// existing file without following a link and without creating one, checks that it is a
// regular file with one name, takes its exclusive lock (flock, waiting at most about two
// seconds), truncates it, writes, and flushes it to disk. That is not atomic: a crash in the
// middle leaves the file cut short; readers that see the file in between read a partial text.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::error_code Open(const std::string& path, FileAccess access_for_new_file = FileAccess::kDefault);
  std::error_code Write(std::string_view bytes);
  // Asks the system to start writing what Write has handed it so far to disk, without waiting
  // for it, so that Commit's flush waits for less; bytes gather until at least 256 KiB are
  // waiting. Only a hint: does nothing where the system has no such call, and its failure is
  // no error.
  void StartFlush();
  std::error_code Commit();

  // After a successful Commit: the version of the file written, taken from the written
  // descriptor (so a later change by another process is not mistaken for it), and whether it
  // was written in place.
  const FileVersion& WrittenVersion() const { return written_; }
  bool WroteInPlace() const { return in_place_; }

 private:
  std::error_code Fail(std::error_code error);
  std::error_code CommitInPlace();
  void DiscardTemporary();

  int fd_ = -1;
  uint64_t written_bytes_ = 0;  // handed to Write so far
  uint64_t flushing_from_ = 0;  // StartFlush has asked for the bytes before this
  bool named_ = false;  // the temporary file has a name (temp_name_), else it is O_TMPFILE
  std::string target_;
  std::string temp_name_;
  std::error_code error_;
  FileVersion written_;
  bool in_place_ = false;
};

// Removes the temporary files of AtomicFileWriter for `target` (".<name>.tmp<digits>" in its
// folder) whose writer is gone: each is opened without following links and removed only when
// its lock can be taken and it is still the file that was opened. Files of other accounts that
// the folder does not let the caller remove stay. Returns the number removed.
int ReclaimStaleTemporaryFiles(const std::string& target);

// An exclusive lock (flock) on a folder, held from construction to destruction. Processes that
// read, merge and rewrite a file of that folder take it around the whole step, so that none
// replaces a version that another wrote after it looked. Waits about two seconds for another
// holder (a hostile account could hold it forever), then goes on without: held() tells.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The process's current folder (absolute, no trailing "/" except for "/" itself); empty when
// it cannot be read.
std::string CurrentDirectory();

// The absolute path of the running program's executable; empty when it cannot be read.
std::string ExecutablePath();

// The absolute form of a name, from its text alone (nothing is looked up on disk): joined with
// the current folder (and drive), "." and ".." folded, ".." above the root staying there. A
// name that ends in a separator, and the empty name, name a folder and keep one at the end. An
// unknown current folder leaves a relative name as it is ("./" for the empty one).
std::string FullPath(const std::string& name);

// `folder` and `name` joined with kPathSeparator.
inline std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += kPathSeparator;
  path += name;
  return path;
}

}  // namespace platform
