// The parts of files.h built on the rest of it, the same on every system.
#include "platform/files.h"

#include <limits>

namespace platform {

Result<std::string> ReadWholeFile(const std::string& path) {
  return ReadRegularFile(path, std::numeric_limits<uint64_t>::max());
}

std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes,
                                    FileAccess access_for_new_file) {
  AtomicFileWriter writer;
  if (std::error_code error = writer.Open(path, access_for_new_file)) return error;
  if (std::error_code error = writer.Write(bytes)) return error;
  return writer.Commit();
}

AtomicFileWriter::~AtomicFileWriter() { DiscardTemporary(); }

std::error_code AtomicFileWriter::Fail(std::error_code error) {
  DiscardTemporary();
  error_ = error;
  return error;
}

}  // namespace platform
