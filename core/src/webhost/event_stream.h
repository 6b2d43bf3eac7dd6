#pragma once
// Host events of the test host, streamed to its pages as server-sent events on
// GET /__host/events. Events posted while no page listens wait for the next one,
// as the window keeps them until its page has loaded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::webhost {

class EventStream {
 public:
  class Listener {
   public:
    // The next message, or nothing after `wait` without one.
    std::optional<std::string> next(std::chrono::milliseconds wait);

   private:
    friend class EventStream;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
  };

  // Any thread.
  void post(std::string message);
  // A new listener receives the messages no listener has taken yet, then every new one.
  std::shared_ptr<Listener> listen();
  void forget(const std::shared_ptr<Listener>& listener);

  // One server-sent event frame.
  static std::string frame(const std::string& message) { return "data: " + message + "\n\n"; }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::deque<std::string> unheard_;
};

}  // namespace tessary::webhost
