#pragma once
// What the desktop session tells the vault unasked: the screen was locked, or the
// machine is about to sleep. Either way the vault should lock.
#include <functional>
#include <string>

namespace tessary::platform {

enum class SessionChange { ScreenLocked, Sleeping };

struct SessionSignal {
  SessionChange change;
  std::string source;  // who said so, e.g. "org.freedesktop.ScreenSaver"
};

using SessionSignalHandler = std::function<void(const SessionSignal&)>;

// The host event name for a change ("session.locked", "session.sleep").
inline const char* session_event_name(SessionChange change) {
  return change == SessionChange::ScreenLocked ? "session.locked" : "session.sleep";
}

}  // namespace tessary::platform
