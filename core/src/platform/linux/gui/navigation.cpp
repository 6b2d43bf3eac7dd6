#include "platform/linux/gui/navigation.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "lib/system_commands.h"
#include "platform/linux/gui/asset_scheme.h"
#include "platform/navigation_guard.h"

namespace tessary::gui {

namespace {

// Documents that never leave the program: the page itself, and the blank,
// srcdoc, blob and data documents a page may show in its own frames.
bool stays_inside(std::string_view uri) {
  if (!asset_path_of(uri).empty()) return true;
  for (std::string_view scheme : {"about:", "blob:", "data:"}) {
    if (uri.starts_with(scheme)) return true;
  }
  return false;
}

platform::NavigationRequest describe(WebKitNavigationAction* action, bool new_window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  return {.uri = target,
          .inside_page = stays_inside(target),
          .new_window = new_window,
          .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
          .form_submission =
              type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED};
}

struct PendingOpen {
  platform::Desktop* desktop;
  std::string uri;
};

void hand_to_opener(platform::Desktop& desktop, const std::string& uri) {
  try {
    // The same routine as open_external_url: only web and mail addresses leave.
    open_external_address(desktop, uri);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not opened: %s\n", e.what());
  }
}

void on_focus_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool in_page = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (in_page) hand_to_opener(*pending->desktop, pending->uri);
  else std::fprintf(stderr, "not opened: asked for from a frame inside the page\n");
}

// The engine does not say which frame asked. A click or key press inside a frame
// moves the page's focus onto that frame's element, so the page's focus tells
// whether the user acted in the page itself.
void open_if_asked_on_page(WebKitWebView* web_view, platform::Desktop& desktop, std::string_view uri) {
  auto* pending = new PendingOpen{&desktop, std::string(uri)};
  webkit_web_view_evaluate_javascript(web_view, platform::kFocusInPageScript.data(),
                                      static_cast<gssize>(platform::kFocusInPageScript.size()), nullptr, nullptr,
                                      nullptr, on_focus_answer, pending);
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const platform::NavigationRequest request = describe(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  const platform::NavigationVerdict verdict = platform::judge_navigation(request);
  if (verdict == platform::NavigationVerdict::kLoad) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (verdict == platform::NavigationVerdict::kOpenOutside) {
    open_if_asked_on_page(web_view, *static_cast<platform::Desktop*>(data), request.uri);
  }
  return TRUE;
}

// window.open() asks for a view directly, without a new-window decision.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
  const platform::NavigationRequest request = describe(action, true);
  if (platform::judge_navigation(request) == platform::NavigationVerdict::kOpenOutside) {
    open_if_asked_on_page(web_view, *static_cast<platform::Desktop*>(data), request.uri);
  }
  return nullptr;
}

}  // namespace

void keep_on_embedded_page(WebKitWebView* web_view, platform::Desktop& desktop) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), &desktop);
  g_signal_connect(web_view, "create", G_CALLBACK(on_create), &desktop);
}

}  // namespace tessary::gui
