#pragma once
// Input synthesis for tests: sessions act on a scripted desktop and record every
// step as a line of text ("type a", "down Tab", "pause 10", "activate 7" …)
// instead of touching the window system. Pauses are recorded, not slept.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"

namespace tessary::platform {

class RecordingInput final : public InputSystem {
 public:
  std::unique_ptr<InputSession> connect() override;

  // The scripted desktop, set before sessions are opened.
  std::vector<DesktopWindow> desktop_windows;  // topmost first
  std::uint64_t active = 0;
  std::set<std::uint64_t> refuses_activation;  // windows that never become active
  bool modifiers_held = false;                 // cleared by the first release
  bool reaches_every_window = true;
  std::optional<std::string> unavailable;      // connect() fails with this text

  std::vector<std::string> events();
  void clear_events();
  // Waits until no session is open (the typing thread has ended); false on time-out.
  bool wait_until_idle(std::chrono::milliseconds timeout);
  bool idle();

 private:
  friend class RecordingSession;
  void record(std::string event);
  std::mutex mutex_;
  std::condition_variable idle_changed_;
  int open_sessions_ = 0;
  std::vector<std::string> events_;
};

}  // namespace tessary::platform
