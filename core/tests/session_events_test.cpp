// The session's host events, and the D-Bus watcher against a private bus that
// plays both the system and the session bus.
#include <gio/gio.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "lib/host_events.h"
#include "platform/linux/session_events_linux.h"
#include "test_env.h"

namespace tessary {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Keeps a copy of each event in order of delivery, so a test can compare the whole sequence at
// once.
class KeptEvents final : public EventSink {
 public:
  void deliver(const Json& event) override { events.push_back(event); }
  std::vector<Json> events;
};

TEST(HostEventsTest, TheSessionEventsAreDeclaredAndShapedLikeTheOthers) {
  // Two or more lower-case words joined by dots: "session.locked" fits, "locked" alone does not.
  const std::regex name_shape("[a-z]+(\\.[a-z]+)+");
  for (const auto& spec : event_table()) {
    EXPECT_TRUE(std::regex_match(std::string(spec.name), name_shape)) << spec.name;
    EXPECT_FALSE(spec.data.empty()) << spec.name;
  }
  KeptEvents sink;
  for (auto change : {platform::SessionChange::ScreenLocked, platform::SessionChange::Sleeping}) {
    emit_event(&sink, platform::session_event_name(change), {{"source", "org.freedesktop.ScreenSaver"}});
  }
  EXPECT_EQ(sink.events, (std::vector<Json>{
                             {{"event", "session.locked"}, {"data", {{"source", "org.freedesktop.ScreenSaver"}}}},
                             {{"event", "session.sleep"}, {"data", {{"source", "org.freedesktop.ScreenSaver"}}}},
                         }));
  // This name throws even though a sink is present. A null sink with an accepted name is no error;
  // the event just goes nowhere.
  EXPECT_THROW(emit_event(&sink, "session.unlocked", nullptr), std::logic_error);
  EXPECT_NO_THROW(emit_event(nullptr, "session.sleep", nullptr));
}

// A private dbus-daemon for the length of one test.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir) {
    // With unix:dir= the daemon picks the socket's name itself, so the address to connect to is
    // known only once the daemon prints it.
    const std::string listen = "--address=unix:dir=" + dir.path().string();
    GError* error = nullptr;
    // --nofork keeps the daemon as the direct child, so that force_exit in the destructor reaches
    // it. Its standard output is piped because the address is printed there.
    process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error, "dbus-daemon", "--session", "--nofork",
                                "--print-address=1", listen.c_str(), nullptr);
    if (!process_) throw std::runtime_error(std::string("dbus-daemon: ") + error->message);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // Blocks until the address line arrives. By then the daemon is listening, so clients need no
    // retry.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    if (!line) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line;
    g_free(line);
  }
  ~PrivateBus() {
    g_subprocess_force_exit(process_);
    // Waits for the killed daemon to be gone before the test's folder, which holds its socket, is
    // removed.
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  const std::string& address() const { return address_; }

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
};

class SessionWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    // GDBus delivers signals to the context that was the thread's default when the subscription
    // was made. The watcher therefore has to be built after this push, and pump() has to run this
    // same context.
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Runs the context until `count` signals arrived or a second passed.
  void pump(std::size_t count) {
    // The iterations below never block. A blocking one could wait for ever when an expected signal
    // fails to come, and the deadline would not be looked at.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (received_.size() < count && std::chrono::steady_clock::now() < until) g_main_context_iteration(context_, FALSE);
    // Anything else in flight shows up too.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
  }
  platform::SessionSignalHandler recorder() {
    // The handler keeps a pointer to the fixture and appends to received_ without a lock, because
    // it runs inside pump() on the test's own thread.
    return [this](const platform::SessionSignal& s) {
      received_.push_back(std::string(platform::session_event_name(s.change)) + " from " + s.source);
    };
  }
  GMainContext* context_ = nullptr;
  std::vector<std::string> received_;
};

void emit(GDBusConnection* bus, const char* path, const char* interface, const char* member, GVariant* args) {
  // Emitting consumes the floating args, so callers pass a fresh g_variant_new and free nothing. A
  // failed assertion leaves only this helper; the test goes on.
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, path, interface, member, args, nullptr));
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

TEST_F(SessionWatcherTest, SleepAndScreenLockArriveOnlyWhenTheyBegin) {
  // The order of these locals matters: they are destroyed in reverse, so the watcher goes before
  // the bus it is connected to, and the bus before the folder with its socket.
  TempDir dir;
  PrivateBus bus(dir);
  ScopedEnv env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  platform::DbusSessionWatcher watcher(recorder());
  ASSERT_TRUE(watcher.watching_system());
  ASSERT_TRUE(watcher.watching_session());

  GError* error = nullptr;
  // The message-bus flag makes the connection register with the daemon, which it must do before
  // its signals are passed on to other clients.
  GDBusConnection* sender = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(sender, nullptr) << (error ? error->message : "");
  // Of the six signals only two may be reported. FALSE marks an end rather than a beginning, the
  // string argument has the wrong type, and the last interface is not a watched one.
  emit(sender, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  emit(sender, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", FALSE));
  emit(sender, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(s)", "yes"));
  emit(sender, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", TRUE));
  emit(sender, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE));
  emit(sender, "/x", "org.example.Other", "ActiveChanged", g_variant_new("(b)", TRUE));
  // One sender's signals keep their order, so a wrongly accepted early one would appear in the
  // list ahead of the two expected.
  pump(2);
  EXPECT_EQ(received_, (std::vector<std::string>{"session.sleep from org.freedesktop.login1.Manager",
                                                 "session.locked from org.gnome.ScreenSaver"}));
  g_object_unref(sender);
}

TEST_F(SessionWatcherTest, UnreachableBusesAreNotWatchedAndNoBusIsStarted) {
  TempDir dir;
  ScopedEnv env;
  // Nothing listens at this path in the fresh folder, so connecting fails.
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-system-bus").string());
  // This address asks a D-Bus client to launch a bus when none is found. The watcher has to report
  // the session bus as unwatched instead.
  env.set("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
  platform::DbusSessionWatcher watcher(recorder());
  EXPECT_FALSE(watcher.watching_system());
  EXPECT_FALSE(watcher.watching_session());
}

}  // namespace
}  // namespace tessary
