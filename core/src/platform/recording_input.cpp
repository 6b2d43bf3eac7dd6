/*
 * Hands out sessions that all refer back to one RecordingInput: they read and change the scripted
 * desktop there and append their steps to its single list of events. connect() and the session's
 * destructor bracket each session with "open" and "close" and keep the count that idle() and
 * wait_until_idle() look at. One mutex guards the events, the count and the sessions' access to
 * the scripted fields, so a test can watch from one thread while another types.
 */
#include "platform/recording_input.h"

#include <glib.h>

#include <utility>

namespace tessary::platform {

namespace {

const char* key_name(Key key) {
  switch (key) {
    case Key::Tab: return "Tab";
    case Key::Enter: return "Enter";
    case Key::Alt: return "Alt";
  }
  return "?";
}

std::string utf8(char32_t c) {
  char buffer[8] = {};
  // g_unichar_to_utf8 writes at most 6 bytes, adds no terminator and returns their number, which
  // sets the string's length: U+00E9 gives 2.
  return std::string(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
}

}  // namespace

class RecordingSession final : public InputSession {
 public:
  explicit RecordingSession(RecordingInput& owner) : owner_(owner) {}
  ~RecordingSession() override {
    {
      // Event and count change under one lock, so whoever sees the count at 0 also finds "close"
      // in events().
      std::lock_guard lock(owner_.mutex_);
      owner_.events_.push_back("close");
      --owner_.open_sessions_;
    }
    owner_.idle_changed_.notify_all();
  }

  std::vector<DesktopWindow> windows() override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.desktop_windows;
  }

  bool activate(const DesktopWindow& window) override {
    // record() locks the mutex itself, and the mutex is not recursive, so this must come before
    // the lock below. A refused activation is therefore recorded as well.
    owner_.record("activate " + std::to_string(window.id));
    std::lock_guard lock(owner_.mutex_);
    if (owner_.refuses_activation.count(window.id)) return false;
    owner_.active = window.id;
    for (DesktopWindow& listed : owner_.desktop_windows) {
      if (listed.id == window.id) listed.minimized = false;
    }
    return true;
  }

  std::uint64_t active_window() override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.active;
  }

  bool reaches_every_window() override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.reaches_every_window;
  }

  bool release_modifiers() override {
    std::lock_guard lock(owner_.mutex_);
    // Reads and clears the flag in one step: if it was set, the first call records "release" and
    // returns true, the next records "release none" and returns false.
    const bool held = std::exchange(owner_.modifiers_held, false);
    owner_.events_.push_back(held ? "release" : "release none");
    return held;
  }

  void key(Key key, bool down) override { owner_.record(std::string(down ? "down " : "up ") + key_name(key)); }
  void prepare_characters(const std::u32string& characters) override {
    std::string text;
    for (char32_t c : characters) text += utf8(c);
    owner_.record("prepare " + text);
  }
  void type_character(char32_t character) override { owner_.record("type " + utf8(character)); }
  void pause(unsigned milliseconds) override { owner_.record("pause " + std::to_string(milliseconds)); }

 private:
  RecordingInput& owner_;
};

std::unique_ptr<InputSession> RecordingInput::connect() {
  std::lock_guard lock(mutex_);
  // Thrown before the count goes up, so a failed connect leaves nothing for wait_until_idle() to
  // wait for.
  if (unavailable) throw InputUnavailable(*unavailable);
  ++open_sessions_;
  events_.push_back("open");
  return std::make_unique<RecordingSession>(*this);
}

void RecordingInput::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> RecordingInput::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingInput::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool RecordingInput::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so this returns true at once when no session was
  // ever opened.
  return idle_changed_.wait_for(lock, timeout, [this] { return open_sessions_ == 0; });
}

bool RecordingInput::idle() {
  std::lock_guard lock(mutex_);
  return open_sessions_ == 0;
}

}  // namespace tessary::platform
