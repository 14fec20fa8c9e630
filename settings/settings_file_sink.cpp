#include "settings/settings_file_sink.h"

#include <string_view>
#include <system_error>
#include <utility>

namespace xmlsettings {
namespace {

// One buffer being filled, one being written and one waiting between them: enough to keep
// both steps busy when their speeds differ from buffer to buffer.
constexpr std::size_t kMostBuffers = 3;

}  // namespace

SettingsFileSink::SettingsFileSink(platform::AtomicFileWriter& file) : file_(file) {}

SettingsFileSink::~SettingsFileSink() { Stop(/*drop_queued=*/true); }

char* SettingsFileSink::NewBuffer() {
  buffers_.push_back(std::make_unique<char[]>(kBufferSize));
  return buffers_.back().get();
}

char* SettingsFileSink::FirstBuffer() { return buffers_.empty() ? NewBuffer() : buffers_.front().get(); }

void SettingsFileSink::Stop(bool drop_queued) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    dropped_ = drop_queued;
  }
  changed_.notify_all();
  thread_.join();
}

char* SettingsFileSink::Take(char* filled, std::size_t size, bool last) {
  if (!thread_.joinable()) {
    if (last || no_thread_) {
      (void)file_.Write(std::string_view(filled, size));  // a failure stays with the file
      return filled;
    }
    try {
      char* next = NewBuffer();
      thread_ = std::thread([this] { WriteQueued(); });
      std::lock_guard lock(mutex_);
      queued_.push_back({filled, size});
      changed_.notify_all();
      return next;
    } catch (const std::system_error&) {
      // No thread to be had: the buffers are written here, one after the other.
      no_thread_ = true;
      (void)file_.Write(std::string_view(filled, size));
      return filled;
    }
  }
  std::unique_lock lock(mutex_);
  queued_.push_back({filled, size});
  changed_.notify_all();
  if (last) {
    lock.unlock();
    Stop(/*drop_queued=*/false);
    return nullptr;
  }
  if (free_.empty() && buffers_.size() < kMostBuffers) return NewBuffer();
  changed_.wait(lock, [this] { return !free_.empty(); });
  char* next = free_.back();
  free_.pop_back();
  return next;
}

void SettingsFileSink::WriteQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || finished_; });
    if (queued_.empty() || dropped_) return;
    const Filled next = queued_.front();
    queued_.pop_front();
    lock.unlock();
    (void)file_.Write(std::string_view(next.buffer, next.size));  // a failure stays with the file
    lock.lock();
    free_.push_back(next.buffer);
    changed_.notify_all();
  }
}

}  // namespace xmlsettings
