#pragma once
// The test host's side of host events: a short log that GET /__host/events
// streams to the page as server-sent events. Events sent while no page listens
// wait for the next one, as the window queues them until its page has loaded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lib/host_events.h"

namespace tessary::webhost {

class EventStream final : public EventSink {
 public:
  void deliver(const Json& event) override;
  // Where a new listener starts: after the events some listener already received.
  std::size_t start_cursor();
  // The events after cursor (advancing it), waiting up to timeout for one.
  std::vector<std::string> wait(std::size_t& cursor, std::chrono::milliseconds timeout);
  // The events before cursor reached a listener: a later one starts after them. Only once
  // written, so a stream that breaks while sending leaves them to the next listener.
  void delivered(std::size_t cursor);

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> log_;  // JSON texts; log_[0] has sequence number first_
  std::size_t first_ = 0;
  std::size_t received_ = 0;  // events up to here reached a listener
};

}  // namespace tessary::webhost
