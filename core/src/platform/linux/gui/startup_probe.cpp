/*
 * Prints start-up milestones to stdout when the environment asks for them. The window's first map
 * event reports at once, while the first finished load starts an asynchronous script whose outcome
 * reaches on_ready(). Arm it before the window is mapped and the page has loaded, or those moments
 * pass unseen.
 */
#include "platform/linux/gui/startup_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tessary::gui {

namespace {

void report(const char* what) {
  std::printf("startup-probe: %s\n", what);
  // A piped stdout is block-buffered, so an unflushed line would arrive late and spoil its timing.
  std::fflush(stdout);
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_map), nullptr);
  report("mapped");
  return FALSE;
}

void on_ready(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
    report("ready");
  } else {
    std::printf("startup-probe: error %s\n", error ? error->message : "no result");
    std::fflush(stdout);
    if (error) g_error_free(error);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer ready_js) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Later reloads find no handler; the match needs the data pointer given at connect.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), ready_js);
  // Polls once per frame, then waits for the frame after the ready one.
  const std::string body = std::string("const ready = () => ") + static_cast<const char*>(ready_js) + R"JS(;
await new Promise((resolve) => { const poll = () => (ready() ? resolve() : requestAnimationFrame(poll)); poll(); });
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return true;)JS";
  // on_ready runs when the script's promise settles; while ready_js stays false, neither of its
  // lines is printed.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_ready,
                                                 nullptr);
}

}  // namespace

void arm_startup_probe(GtkWindow* window, WebKitWebView* web_view, const char* ready_js) {
  const char* flag = std::getenv("TESSARY_STARTUP_PROBE");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  // Only the pointer is kept, so the text must last until that first load finishes.
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), const_cast<char*>(ready_js));
}

}  // namespace tessary::gui
