// The writer's buffers written into a settings file's temporary file. A file of one buffer is
// written at once; from the second buffer on, a thread of the sink's own writes each filled
// buffer while the writer fills the next, so that a large file takes about the longer of the
// two steps instead of their sum.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "settings/xml_writer.h"

namespace xmlsettings {

class SettingsFileSink final : public SettingsXmlBufferSink {
 public:
  explicit SettingsFileSink(platform::AtomicFileWriter& file);
  // Waits for the thread; buffers not yet written when the writer stopped early are dropped.
  ~SettingsFileSink() override;
  SettingsFileSink(const SettingsFileSink&) = delete;
  SettingsFileSink& operator=(const SettingsFileSink&) = delete;

  char* FirstBuffer() override;
  // After the last buffer every byte has been handed to the file (whose own error, if any,
  // its Commit returns).
  char* Take(char* filled, std::size_t size, bool last) override;

 private:
  struct Filled {
    char* buffer;
    std::size_t size;
  };

  void WriteQueued();
  char* NewBuffer();
  void Stop(bool drop_queued);

  platform::AtomicFileWriter& file_;
  std::vector<std::unique_ptr<char[]>> buffers_;  // every buffer made
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Filled> queued_;  // filled, in file order, for the thread to write
  std::vector<char*> free_;    // written, ready to be filled again
  bool finished_ = false;      // nothing more will be queued
  bool dropped_ = false;       // the queued buffers are not to be written
  bool no_thread_ = false;     // none could be started: every buffer is written at once
};

}  // namespace xmlsettings
