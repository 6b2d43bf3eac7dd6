#include "platform/linux/gui/page_events.h"

#include "platform/linux/gui/asset_scheme.h"

namespace tessary::gui {

namespace {

// A page that never loads must not make the queue grow without end.
constexpr std::size_t kMaxWaiting = 128;

std::string dispatch_script(const std::string& message) {
  // The message is ASCII-only JSON, so it is a valid script literal as it is.
  return "window.dispatchEvent(new CustomEvent('tessary-host-event', {detail: " + message + "}));";
}

bool showing_our_page(WebKitWebView* web_view) {
  const char* uri = webkit_web_view_get_uri(web_view);
  return uri && !asset_path_of(uri).empty();
}

}  // namespace

PageEvents::PageEvents(WebKitWebView* web_view) : web_view_(web_view) {
  g_object_ref(web_view_);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageEvents::~PageEvents() {
  g_signal_handlers_disconnect_by_data(web_view_, this);
  g_object_unref(web_view_);
}

void PageEvents::post(std::string message) {
  struct Hop {
    PageEvents* self;
    std::string message;
  };
  // Runs at once when called on the main thread, else from its loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* hop = static_cast<Hop*>(data);
        hop->self->deliver_on_main(std::move(hop->message));
        return G_SOURCE_REMOVE;
      },
      new Hop{this, std::move(message)}, +[](gpointer data) { delete static_cast<Hop*>(data); });
}

void PageEvents::deliver_on_main(std::string message) {
  if (!page_ready_) {
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(message));
    return;
  }
  const std::string script = dispatch_script(message);
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageEvents::flush() {
  while (page_ready_ && !waiting_.empty()) {
    std::string next = std::move(waiting_.front());
    waiting_.pop_front();
    deliver_on_main(std::move(next));
  }
}

void PageEvents::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<PageEvents*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self.page_ready_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Only our own page hears the host.
    self.page_ready_ = showing_our_page(web_view);
    self.flush();
  }
}

}  // namespace tessary::gui
