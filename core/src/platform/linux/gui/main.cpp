// Tessary_core: the frameless main window with the embedded page, on GTK 3 and
// WebKitGTK. Runs until the window closes.
//
//   Tessary_core [--automation]
// --automation lets WebKitWebDriver drive the window (for the end-to-end tests);
// the title says so while it is on. Other arguments are ignored.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "lib/assets.h"
#include "lib/dispatcher.h"
#include "lib/host_events.h"
#include "lib/startup.h"
#include "lib/window_commands.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/session_events_linux.h"
#include "platform/linux/gui/asset_scheme.h"
#include "platform/linux/gui/clipboard_gtk.h"
#include "platform/linux/gui/downloads_printing.h"
#include "platform/linux/gui/folder_picker_gtk.h"
#include "platform/linux/gui/gobject_ref.h"
#include "platform/linux/gui/gtk_window.h"
#include "platform/linux/gui/host_events_gtk.h"
#include "platform/linux/gui/navigation.h"
#include "platform/linux/gui/startup_probe.h"
#include "platform/linux/gui/web_engine.h"
#include "platform/linux/folder_watch_linux.h"
#include "platform/linux/gui/webview_bridge.h"
#include "platform/linux/x11_input.h"
#include "platform/single_instance.h"
#include "store/data_dir.h"

namespace {

using namespace tessary;

constexpr const char* kApplicationId = "com.orvane.quintel";
constexpr const char* kAutomationSwitch = "--automation";
constexpr const char* kAutomationTitleMark = " [自动化测试]";
constexpr int kNoDisplayExit = 2;
constexpr int kInstanceSilentExit = 3;

bool has_display_variable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void explain_missing_display() {
  std::fputs(
      "Tessary needs a graphical desktop: no display could be opened (DISPLAY / WAYLAND_DISPLAY).\n"
      "To run it without one, start it under a virtual X server, for example:\n"
      "  xvfb-run -a build/core/Tessary_core\n",
      stderr);
}

bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

std::string webview_dir(const char* base) { return std::string(base) + "/tessary/webview"; }

void set_window_icon(GtkWindow* window) {
  const auto icon = assets::load("/favicon-32.png");
  if (!icon) return;
  gui::GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const auto* data = reinterpret_cast<const guchar*>(icon->bytes.data());
  if (gdk_pixbuf_loader_write(loader.get(), data, icon->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

gboolean reveal_fallback(gpointer window) {
  reveal_if_hidden(*static_cast<gui::GtkWindowControl*>(window));
  return G_SOURCE_REMOVE;
}

// Claims the data folder for this process. Answers the exit status when this
// start must end instead: handed over to the running window, or that window is silent.
std::optional<int> claim_data_folder(std::optional<platform::InstanceClaim>& claim) {
  std::filesystem::path data_dir;
  try {
    data_dir = store::resolve_data_dir();
  } catch (const std::exception&) {
    return std::nullopt;  // no folder to guard; every command reports the problem
  }
  claim = platform::InstanceClaim::acquire(data_dir);
  switch (claim->outcome()) {
    case platform::InstanceClaim::Outcome::HandedOver:
      return 0;
    case platform::InstanceClaim::Outcome::HolderSilent:
      std::fprintf(stderr, "Tessary 已在使用数据文件夹 %s，但正在运行的窗口没有响应 (%s)。\n", data_dir.c_str(),
                   claim->detail().c_str());
      return kInstanceSilentExit;
    case platform::InstanceClaim::Outcome::Unguarded:
      std::fprintf(stderr, "warning: running without the one-window guard: %s\n", claim->detail().c_str());
      break;
    case platform::InstanceClaim::Outcome::Claimed:
      break;
  }
  return std::nullopt;
}

// WebKitWebDriver asks for a browsing context once per session: it gets the one
// view. The program never opens a second one.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tessary");
  webkit_application_info_set_version(info, 2, 5, 18);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname(kApplicationId);
  g_set_application_name("Tessary");
  if (!has_display_variable() || !gtk_init_check(nullptr, nullptr)) {
    explain_missing_display();
    return kNoDisplayExit;
  }
  const bool automation = has_switch(argc, argv, kAutomationSwitch);

  std::optional<platform::InstanceClaim> claim;
  if (const std::optional<int> status = claim_data_folder(claim)) return *status;

  GtkWindow* window = gui::create_main_window();
  if (automation) gtk_window_set_title(window, (gui::window_title() + kAutomationTitleMark).c_str());
  set_window_icon(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gui::GtkWindowControl control(window);

  gui::GRef<WebKitWebContext> context =
      gui::create_web_context(webview_dir(g_get_user_data_dir()), webview_dir(g_get_user_cache_dir()));

  platform::LinuxDesktop desktop(platform::pick_folder_gtk);
  gui::GtkSystemClipboard clipboard;
  gui::WebViewEvents events;
  platform::LinuxFolderWatcher folder_watcher;
  platform::X11Input input;
  HostContext host{control, desktop, clipboard, &events, &folder_watcher, &input};
  gui::Bridge bridge{nullptr, &host, &control};
  // Decided once: the engine's settings and what the page is told follow the same answer.
  const bool accelerated = gui::accelerated_painting();
  bridge.software_paint = !accelerated;
  gui::GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  gui::install_bridge(content.get(), bridge);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), "is-controlled-by-automation",
                                            automation, nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  gui::bind_web_view(bridge, web_view);
  gui::keep_on_embedded_page(web_view, desktop);
  events.attach(web_view);
  gui::save_downloads_to_folder(context.get(), events);
  gui::print_through_dialog(web_view);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  gui::configure_settings(settings, accelerated);
  // Page console on stdout, for diagnosing the page inside the real window.
  if (const char* console = std::getenv("TESSARY_PAGE_CONSOLE"); console && *console == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (automation) {
    // Ending the WebDriver session closes the view, and with it the window.
    g_signal_connect(web_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                       gtk_window_close(GTK_WINDOW(window));
                     }), window);
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), web_view);
  }
  control.attach_web_view(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_realize(GTK_WIDGET(window));  // exists, still hidden

  // The session's screen lock and the machine's sleep reach the page as host events.
  platform::DbusSessionWatcher session_watcher([&events](const platform::SessionSignal& signal) {
    emit_event(&events, platform::session_event_name(signal.change), {{"source", signal.source}});
  });

  if (claim) claim->serve_hand_overs([&control] { reveal_window(control); });
  run_startup_hook([&control] { g_timeout_add(kRevealFallbackMs, reveal_fallback, &control); });

  gui::arm_smoke_probe(web_view);
  gui::arm_startup_probe(window, web_view, gui::kUnlockFieldReady);
  webkit_web_view_load_uri(web_view, gui::kStartAddress);
  gtk_main();

  g_signal_handlers_disconnect_by_data(content.get(), &bridge);
  g_signal_handlers_disconnect_by_data(context.get(), &events);
  return 0;
}
