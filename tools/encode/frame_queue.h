// A bounded hand-over of frames between two stages of the encoder that run
// on their own threads: the one before puts, blocking while `capacity`
// items wait; the one behind takes, blocking while none does. Either side
// may close it: the taker then gets what is left and then nothing, and a
// putter is told that nobody takes any more (it should stop).
#ifndef KMOV_TOOLS_ENCODE_FRAME_QUEUE_H
#define KMOV_TOOLS_ENCODE_FRAME_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kmov {

template <typename T> class FrameQueue {
  public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}

    // False when the queue was closed (the item is dropped).
    bool put(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // The next item; nothing once the queue is closed and empty.
    std::optional<T> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

  private:
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace kmov

#endif
