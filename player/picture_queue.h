// Pictures handed from the thread that decodes and scales a part to the thread that encodes it:
// a few at a time, so that the two work side by side while the memory they hold stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "media/av_owners.h"
#include "player/status.h"

namespace player {

class PictureQueue {
 public:
  explicit PictureQueue(std::size_t capacity) : capacity_(capacity) {}

  // One output frame: its picture, its number, and whether it repeats the frame before.
  struct Item {
    media::FramePtr picture;
    int64_t frame = 0;
    bool repeat = false;
  };

  // Hands over an output frame, waiting while the queue is full; false once the taker has
  // closed the queue.
  bool Put(Item item) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }

  // No more pictures: `status` says whether every one was handed over.
  void Finish(Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    end_ = std::move(status);
    ready_.notify_one();
  }

  // The next output frame; false once the frames are all taken and the feed has finished, with
  // its status in `*end`.
  bool Take(Item* item, Status* end) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return finished_ || !items_.empty(); });
    if (items_.empty()) {
      *end = end_;
      return false;
    }
    *item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return true;
  }

  // The taker stops taking: pictures still queued are freed and Put fails from now on.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    items_.clear();
    room_.notify_one();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  bool closed_ = false;
  bool finished_ = false;
  Status end_;
};

}  // namespace player
