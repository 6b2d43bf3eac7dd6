/*
 * Keeps the window's flags and background colour in one State behind a mutex. Commands hand set a
 * small lambda that edits the state under the lock, while queries read a copy taken by get.
 */
#pragma once
// Window state of the test host: the window commands act on a record that the
// tests read back.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/window.h"

namespace tessary::webhost {

class RecordedWindow final : public platform::WindowControl {
 public:
  void show() override { set([](State& s) { s.visible = true; }); }
  void unminimize() override { set([](State& s) { s.minimized = false; }); }
  void focus() override { set([](State& s) { s.focused = true; }); }
  // Focus is lost here and unminimize does not restore it; that takes a separate focus call.
  void minimize() override { set([](State& s) { s.minimized = true; s.focused = false; }); }
  void maximize() override { set([](State& s) { s.maximized = true; }); }
  void unmaximize() override { set([](State& s) { s.maximized = false; }); }
  bool is_maximized() override { return get().maximized; }
  bool is_visible() override { return get().visible; }
  // Nothing resets closed, so a later show makes the record both visible and closed.
  void close() override { set([](State& s) { s.closed = true; s.visible = false; s.focused = false; }); }
  void set_background(const std::string& color) { set([&](State& s) { s.background = color; }); }

  nlohmann::json to_json() {
    // One copy keeps all the reported fields from the same moment.
    const State s = get();
    return {{"visible", s.visible}, {"minimized", s.minimized}, {"maximized", s.maximized},
            {"focused", s.focused}, {"closed", s.closed}, {"background", s.background}};
  }

 private:
  struct State {
    bool visible = false, minimized = false, maximized = false, focused = false, closed = false;
    std::string background = "#F1F5F9";
  };
  template <class F>
  void set(F change) {
    // The mutex is not recursive, so change must not call set or get.
    std::lock_guard lock(mutex_);
    change(state_);
  }
  State get() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::mutex mutex_;
  State state_;
};

}  // namespace tessary::webhost
