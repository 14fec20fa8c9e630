// Files and folders. Paths are UTF-8 with "/" as the separator.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace platform {

// Permissions of files and folders that the project creates.
enum class FileAccess {
  kDefault,    // 0666 / 0777 less the umask
  kOwnerOnly,  // 0600 / 0700: a user's private settings
  kEveryone,   // 0666 / 0777 whatever the umask: files shared by every account
};

// True when something (file, folder, ...) exists at the path; symlinks are followed.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Creates one folder level. An existing folder is an error (EEXIST), as is a missing parent.
std::error_code MakeDirectory(const std::string& path, FileAccess access = FileAccess::kDefault);

std::error_code RemoveFile(const std::string& path);

// Copies a regular file, replacing the destination when it exists.
std::error_code CopyFile(const std::string& from, const std::string& to);

// The whole content of a file.
Result<std::string> ReadWholeFile(const std::string& path);

// Replaces the file at `path` with `bytes` atomically: the bytes go to a temporary file in the
// same folder, which is flushed to disk and renamed over the target. On any failure the old
// file is left exactly as it was and the temporary file is removed. A target that is a symbolic
// link stays one (the file it points to is replaced). An existing file keeps its permission
// bits; a new file is created with `access_for_new_file`.
std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes,
                                    FileAccess access_for_new_file = FileAccess::kDefault);

// Replaces a file atomically with bytes written piece by piece, with the promises of
// WriteFileAtomically: Open creates the temporary file beside the target (following symbolic
// links, taking an existing file's permission bits, else `access_for_new_file`), Write appends
// to it, Commit flushes it to disk and renames it over the target. Until Commit succeeds the
// target is untouched; after any failure, or destruction without Commit, the temporary file is
// removed. After an error every further call returns that error.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::error_code Open(const std::string& path, FileAccess access_for_new_file = FileAccess::kDefault);
  std::error_code Write(std::string_view bytes);
  std::error_code Commit();

 private:
  std::error_code Fail(std::error_code error);

  int fd_ = -1;
  std::string target_;
  std::string temp_name_;
  std::error_code error_;
};

// The process's current folder (absolute, no trailing "/" except for "/" itself); empty when
// it cannot be read.
std::string CurrentDirectory();

// The absolute path of the running program's executable; empty when it cannot be read.
std::string ExecutablePath();

}  // namespace platform
