// An export's file: written under a temporary name in the target's folder and renamed onto the
// target only when it is complete, so the target name shows a whole file or nothing.
//
// The file is written without a name (O_TMPFILE) where the file system allows, so an export
// that fails or whose process is ended by a signal leaves nothing behind. Commit flushes it,
// links it as "<target>.part" (or "<target>.part1" ... when that name is taken; shortened when
// the target's name is near the longest a name can be) and renames that onto the target (an
// existing target, a link included, is replaced as a directory entry; nothing it points to is
// touched). Linking never replaces anything: a file or a symbolic link planted at a temporary
// name is left alone and the next free name used. Where unnamed files are not available, the
// temporary name is created at once with O_CREAT | O_EXCL | O_NOFOLLOW, and destroying an
// uncommitted file removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/descriptor_io.h"
#include "player/status.h"

namespace player {

class OutputFile {
 public:
  // Creates the temporary file for `target`; a failure says why (folder missing, not
  // writable...).
  static Status Create(const std::string& target, std::unique_ptr<OutputFile>* out);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A seekable libav output on the temporary file; owned by this object.
  AVIOContext* io() { return file_->io(); }
  // The first write error (errno value), 0 when none.
  int write_error() const { return file_->write_errno(); }
  // The temporary file's name (the target's while the file has none), for messages.
  const std::string& temp_path() const { return temp_path_; }
  const std::string& target() const { return target_; }
  int fd() const { return file_->fd(); }

  // Appends bytes through the libav output; a failure shows at Commit.
  void Write(const uint8_t* data, std::size_t size);

  // Flushes the libav output, syncs the file and renames it onto the target.
  Status Commit();

 private:
  OutputFile(std::string target, std::string temp_path, int fd);
  Status NameFile();

  std::string target_;
  std::string temp_path_;
  bool committed_ = false;
  bool named_ = false;  // temp_path_ exists as a name in the folder
  std::unique_ptr<media::DescriptorIo> file_;  // libav's writer on the file's descriptor
};

}  // namespace player
