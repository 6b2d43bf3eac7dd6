#include "platform/linux/session_events_linux.h"

#include <cstring>
#include <string>

namespace tessary::platform {

namespace {

constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
// Screen savers of the common desktops all announce locking the same way.
constexpr const char* kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                                         "org.cinnamon.ScreenSaver", "org.mate.ScreenSaver"};

// A private connection to the bus; nullptr when there is none to reach.
GDBusConnection* connect(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* connection = nullptr;
  // "autolaunch:" would start a bus of our own, on which no screen saver speaks.
  if (std::strncmp(address, "autolaunch:", 11) != 0) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
  }
  g_free(address);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace

DbusSessionWatcher::DbusSessionWatcher(SessionSignalHandler handler) : handler_(std::move(handler)) {
  system_ = connect(G_BUS_TYPE_SYSTEM);
  session_ = connect(G_BUS_TYPE_SESSION);
  if (system_) watch(system_, kLoginManager, "PrepareForSleep");
  if (session_) {
    for (const char* interface : kScreenSavers) watch(session_, interface, "ActiveChanged");
  }
}

DbusSessionWatcher::~DbusSessionWatcher() {
  for (auto [connection, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
  for (GDBusConnection* connection : {system_, session_}) {
    if (!connection) continue;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

void DbusSessionWatcher::watch(GDBusConnection* connection, const char* interface, const char* member) {
  // Any sender: a signal can only make the vault lock, never open it.
  const guint id = g_dbus_connection_signal_subscribe(connection, nullptr, interface, member, nullptr, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  subscriptions_.emplace_back(connection, id);
}

void DbusSessionWatcher::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* member, GVariant* parameters, gpointer self) {
  // Both signals carry one boolean: true when the lock or the sleep begins.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  if (!starting) return;
  const bool sleeping = std::strcmp(member, "PrepareForSleep") == 0;
  auto& watcher = *static_cast<DbusSessionWatcher*>(self);
  watcher.handler_(SessionSignal{sleeping ? SessionChange::Sleeping : SessionChange::ScreenLocked, interface});
}

}  // namespace tessary::platform
