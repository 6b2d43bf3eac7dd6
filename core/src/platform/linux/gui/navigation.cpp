#include "platform/linux/gui/navigation.h"

#include <cstdio>
#include <string_view>

#include "lib/system_commands.h"
#include "platform/linux/gui/asset_scheme.h"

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

void hand_to_opener(platform::Desktop& desktop, const char* uri) {
  try {
    // The same routine as open_external_url: only web and mail addresses leave.
    open_external_address(desktop, uri ? uri : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not opened: %s\n", e.what());
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_inside(target)) return FALSE;

  webkit_policy_decision_ignore(decision);
  hand_to_opener(*static_cast<platform::Desktop*>(data), uri);
  return TRUE;
}

// window.open() asks for a view directly, without a new-window decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  hand_to_opener(*static_cast<platform::Desktop*>(data),
                 webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

void keep_on_embedded_page(WebKitWebView* web_view, platform::Desktop& desktop) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), &desktop);
  g_signal_connect(web_view, "create", G_CALLBACK(on_create), &desktop);
}

}  // namespace tessary::gui
