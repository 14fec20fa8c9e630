// Hands pieces of bytes to a consumer on a thread of its own, so that whoever makes them goes on
// making the next piece while the last one is consumed (a settings file's text is made on one
// core and written to its file, a system call per piece, on another).
//
// Nothing is copied: a piece handed to Put must stay as it is until the next Put or Finish
// returns, which waits until it has been consumed (StreamSettingsXml fills two buffers in turn
// for this). The first piece is consumed on the caller's thread, so a text of one piece starts
// no thread; the thread starts with the second. Where no thread can be started, every piece is
// consumed on the caller's thread.
//
// The consumer must not throw. Not thread-safe: one thread puts and finishes, and nothing is put
// after Finish.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace xmlsettings {

class PiecePipeline {
 public:
  using Consumer = std::function<void(std::string_view piece)>;

  explicit PiecePipeline(Consumer consume);
  ~PiecePipeline();  // finishes first
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  // Waits until the piece put before has been consumed, then hands `piece` on.
  void Put(std::string_view piece);
  // Returns once every piece put has been consumed and the thread, if one ran, has ended.
  void Finish();

 private:
  void Consume();  // the thread's loop

  Consumer consume_;
  bool first_ = true;
  bool inline_ = false;  // no thread could be started
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string_view> waiting_;  // put, not consumed yet
  bool finishing_ = false;
  std::thread consumer_;
};

}  // namespace xmlsettings
