#pragma once
// Delivers host events into the page of the main window as the DOM event
// "tessary-host-event". Events posted before the page has loaded (or while it
// reloads) wait and follow in order once it has.
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

namespace tessary::gui {

class PageEvents {
 public:
  explicit PageEvents(WebKitWebView* web_view);
  ~PageEvents();
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Takes a message from host_event_message(); callable from any thread.
  void post(std::string message);

 private:
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self);
  void deliver_on_main(std::string message);
  void flush();

  WebKitWebView* web_view_;
  bool page_ready_ = false;
  std::deque<std::string> waiting_;
};

}  // namespace tessary::gui
