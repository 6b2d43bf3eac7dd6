/*
 * Turns host events into scripts run in the page, holding them back while a load is in progress.
 * deliver() sends or queues, and load-changed flips loaded_ and drains the queue through flush().
 * Before attach() no load is seen, so events just queue.
 */
#include "platform/linux/gui/host_events_gtk.h"

#include "platform/linux/gui/asset_scheme.h"

namespace tessary::gui {

std::string host_event_script(const std::string& event_json) {
  // JSON text is a JavaScript expression; the dump escapes every control character.
  return "window.dispatchEvent(new CustomEvent('tessary-host-event', {detail: " + event_json + "}));";
}

WebViewEvents::~WebViewEvents() {
  // The handlers hold a raw this, so a surviving view must stop calling it.
  if (web_view_) g_signal_handlers_disconnect_by_data(web_view_, this);
}

void WebViewEvents::attach(WebKitWebView* web_view) {
  web_view_ = web_view;
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view, "destroy", G_CALLBACK(on_destroy), this);
}

void WebViewEvents::deliver(const Json& event) {
  // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
  std::string text = event.dump(-1, ' ', true, Json::error_handler_t::replace);
  if (loaded_) return send(text);
  // Full at 64: a 65th event pushes out the first.
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(std::move(text));
}

void WebViewEvents::send(const std::string& event_json) {
  if (!web_view_) return;
  const char* uri = webkit_web_view_get_uri(web_view_);
  // A load can finish on a foreign address; the event is then dropped, not queued again.
  if (!uri || asset_path_of(uri).empty()) return;
  const std::string script = host_event_script(event_json);
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebViewEvents::flush() {
  while (loaded_ && !waiting_.empty()) {
    const std::string next = std::move(waiting_.front());
    waiting_.pop_front();
    send(next);
  }
}

void WebViewEvents::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebViewEvents*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->loaded_ = false;
  if (event == WEBKIT_LOAD_FINISHED) {
    self->loaded_ = true;
    self->flush();
  }
}

void WebViewEvents::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebViewEvents*>(data);
  self->web_view_ = nullptr;
  self->loaded_ = false;
}

}  // namespace tessary::gui
