// Tessary_core: the frameless main window with the embedded page, on GTK 3 and
// WebKitGTK. Runs until the window closes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/assets.h"
#include "lib/dispatcher.h"
#include "lib/host_events.h"
#include "lib/startup.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/session_events_linux.h"
#include "platform/linux/gui/asset_scheme.h"
#include "platform/linux/gui/folder_picker_gtk.h"
#include "platform/linux/gui/gobject_ref.h"
#include "platform/linux/gui/gtk_window.h"
#include "platform/linux/gui/page_events.h"
#include "platform/linux/gui/webview_bridge.h"

namespace {

using namespace tessary;

constexpr const char* kApplicationId = "com.orvane.quintel";
constexpr int kNoDisplayExit = 2;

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

}  // namespace

int main() {
  g_set_prgname(kApplicationId);
  g_set_application_name("Tessary");
  if (!has_display_variable() || !gtk_init_check(nullptr, nullptr)) {
    explain_missing_display();
    return kNoDisplayExit;
  }

  GtkWindow* window = gui::create_main_window();
  set_window_icon(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gui::GtkWindowControl control(window);

  // Web storage (localStorage, IndexedDB) persists per user, apart from any
  // other WebKit program.
  const std::string data_dir = webview_dir(g_get_user_data_dir());
  const std::string cache_dir = webview_dir(g_get_user_cache_dir());
  gui::GRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  gui::GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  gui::register_asset_scheme(context.get());

  platform::LinuxDesktop desktop(platform::pick_folder_gtk);
  HostContext host{control, desktop};
  gui::Bridge bridge{nullptr, &host, &control};
  gui::GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  gui::install_bridge(content.get(), bridge);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  gui::bind_web_view(bridge, web_view);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_html5_database(settings, TRUE);
  // Page console on stdout, for diagnosing the page inside the real window.
  if (const char* console = std::getenv("TESSARY_PAGE_CONSOLE"); console && *console == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  control.attach_web_view(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_realize(GTK_WIDGET(window));  // exists, still hidden

  // Host events reach the page as DOM events; the session's lock and sleep are the first.
  gui::PageEvents page_events(web_view);
  const HostEventSink to_page = [&page_events](std::string message) { page_events.post(std::move(message)); };
  platform::DbusSessionWatcher session_watcher([&to_page](const platform::SessionSignal& signal) {
    emit_host_event(to_page, platform::session_event_name(signal.change), {{"source", signal.source}});
  });

  run_startup_hook([&control] { g_timeout_add(kRevealFallbackMs, reveal_fallback, &control); });

  gui::arm_smoke_probe(web_view);
  webkit_web_view_load_uri(web_view, gui::kStartAddress);
  gtk_main();

  g_signal_handlers_disconnect_by_data(content.get(), &bridge);
  return 0;
}
