#pragma once
// Host events in the window: each becomes a DOM CustomEvent "tessary-host-event"
// on the page's window, evaluated through the web view. Events wait while the
// page is loading and go out once it has loaded; a page of another origin gets none.
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

#include "lib/host_events.h"

namespace tessary::gui {

class WebViewEvents final : public EventSink {
 public:
  WebViewEvents() = default;
  WebViewEvents(const WebViewEvents&) = delete;
  WebViewEvents& operator=(const WebViewEvents&) = delete;
  ~WebViewEvents() override;
  // Follows the view's loads; the view must outlive this object or be destroyed first.
  void attach(WebKitWebView* web_view);
  void deliver(const Json& event) override;

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void send(const std::string& event_json);
  void flush();

  static constexpr std::size_t kMaxWaiting = 64;
  WebKitWebView* web_view_ = nullptr;
  bool loaded_ = false;
  std::deque<std::string> waiting_;
};

// The script that dispatches one event given as JSON text.
std::string host_event_script(const std::string& event_json);

}  // namespace tessary::gui
