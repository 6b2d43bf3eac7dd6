#include "webhost/event_stream.h"

#include <algorithm>

namespace tessary::webhost {

namespace {
constexpr std::size_t kMaxUnheard = 128;
}

std::optional<std::string> EventStream::Listener::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void EventStream::post(std::string message) {
  std::lock_guard lock(mutex_);
  if (listeners_.empty()) {
    if (unheard_.size() >= kMaxUnheard) unheard_.pop_front();
    unheard_.push_back(std::move(message));
    return;
  }
  for (const auto& listener : listeners_) {
    {
      std::lock_guard inner(listener->mutex_);
      listener->queue_.push_back(message);
    }
    listener->ready_.notify_one();
  }
}

std::shared_ptr<EventStream::Listener> EventStream::listen() {
  auto listener = std::make_shared<Listener>();
  std::lock_guard lock(mutex_);
  listener->queue_ = std::move(unheard_);
  unheard_.clear();
  listeners_.push_back(listener);
  return listener;
}

void EventStream::forget(const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace tessary::webhost
