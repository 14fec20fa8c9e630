/*
 * Passes pieces through a single slot, waiting_, guarded by mutex_. Put and Finish block while it
 * is full, and the thread empties it only after consume_ returns, so pieces are consumed one by
 * one in order.
 */
#include "settings/piece_pipeline.h"

#include <system_error>
#include <utility>

namespace xmlsettings {

PiecePipeline::PiecePipeline(Consumer consume) : consume_(std::move(consume)) {}

PiecePipeline::~PiecePipeline() { Finish(); }

void PiecePipeline::Put(std::string_view piece) {
  if (first_ || inline_) {
    first_ = false;
    consume_(piece);
    return;
  }
  if (!consumer_.joinable()) {
    try {
      consumer_ = std::thread([this] { Consume(); });
    } catch (const std::system_error&) {
      // Later pieces then go straight to consume_, with no new attempt to start a thread.
      inline_ = true;
      consume_(piece);
      return;
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !waiting_; });
  waiting_ = piece;
  changed_.notify_all();
}

void PiecePipeline::Consume() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return waiting_ || finishing_; });
    if (!waiting_) return;
    const std::string_view piece = *waiting_;
    lock.unlock();
    consume_(piece);
    lock.lock();
    waiting_.reset();  // only now: Put must not hand on the next piece before this one is done
    changed_.notify_all();
  }
}

void PiecePipeline::Finish() {
  // There is no thread to join after a single piece, inline consumption or an earlier Finish, so
  // the destructor may follow an explicit call.
  if (!consumer_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_; });
    finishing_ = true;
  }
  changed_.notify_all();
  consumer_.join();
}

}  // namespace xmlsettings
