#pragma once
// Session changes from D-Bus through GIO: the login manager's PrepareForSleep on
// the system bus and the screen savers' ActiveChanged on the session bus.
#include <gio/gio.h>

#include <vector>

#include "platform/session_events.h"

namespace tessary::platform {

class DbusSessionWatcher {
 public:
  // Connects to both buses (as DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS
  // say, else their usual places) and subscribes on the calling thread's default
  // main context, where the handler then runs. A bus that cannot be reached is not
  // watched; a session bus that would have to be started first is not started.
  explicit DbusSessionWatcher(SessionSignalHandler handler);
  ~DbusSessionWatcher();
  DbusSessionWatcher(const DbusSessionWatcher&) = delete;
  DbusSessionWatcher& operator=(const DbusSessionWatcher&) = delete;

  bool watching_system() const { return system_ != nullptr; }
  bool watching_session() const { return session_ != nullptr; }

 private:
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* member, GVariant* parameters, gpointer self);
  void watch(GDBusConnection* connection, const char* interface, const char* member);

  SessionSignalHandler handler_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
};

}  // namespace tessary::platform
