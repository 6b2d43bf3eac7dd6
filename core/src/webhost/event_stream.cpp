/*
 * Keeps host events as JSON text under one mutex and hands them out by sequence number: deliver
 * appends and wakes wait, which advances the listener's cursor, and delivered records how far
 * sending got.
 */
#include "webhost/event_stream.h"

#include <algorithm>

namespace tessary::webhost {

void EventStream::deliver(const Json& event) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(event.dump(-1, ' ', false, Json::error_handler_t::replace));
    while (log_.size() > kKept) {
      log_.pop_front();
      ++first_;
    }
  }
  arrived_.notify_all();
}

std::size_t EventStream::start_cursor() {
  std::lock_guard lock(mutex_);
  return std::max(received_, first_);
}

std::vector<std::string> EventStream::wait(std::size_t& cursor, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto end = [&] { return first_ + log_.size(); };
  arrived_.wait_for(lock, timeout, [&] { return cursor < end(); });
  // A cursor older than the trimmed log moves up to the oldest kept event; otherwise the
  // subtraction below would wrap.
  cursor = std::max(cursor, first_);
  std::vector<std::string> batch(log_.begin() + static_cast<std::ptrdiff_t>(cursor - first_), log_.end());
  cursor = end();
  return batch;
}

void EventStream::delivered(std::size_t cursor) {
  std::lock_guard lock(mutex_);
  received_ = std::max(received_, cursor);
}

}  // namespace tessary::webhost
