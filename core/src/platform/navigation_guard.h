#pragma once
// What the window does with a request to show another document. The page's own
// documents load in place; nothing else ever replaces the page or opens a view.
// An outside address reaches the system browser only when the user asked for it
// on the page itself: plug-in frames run code the user never vetted, and their
// navigations and script-made requests must not open anything on the desktop.
#include <string_view>

namespace tessary::platform {

enum class NavigationVerdict {
  kLoad,          // one of the page's own documents, shown in place
  kRefuse,        // ignored, handed to no one
  kOpenOutside,   // ignored here, handed to the system browser once the window
                  // confirms the user acted in the page itself and not in a frame
};

struct NavigationRequest {
  std::string_view uri;
  bool inside_page = false;   // the page's origin, or a blank, srcdoc, blob or data document
  bool new_window = false;    // window.open, target=_blank
  bool user_gesture = false;  // a click or key press the engine saw
  bool form_submission = false;
};

NavigationVerdict judge_navigation(const NavigationRequest& request);

// Script the window runs in the page to confirm kOpenOutside: true when the
// page's focus is in its own document, false when it is inside a frame (where
// the user's last click or key press went).
inline constexpr std::string_view kFocusInPageScript =
    "(() => { const f = document.activeElement; return !(f instanceof HTMLIFrameElement || "
    "f instanceof HTMLFrameElement || f instanceof HTMLObjectElement || f instanceof HTMLEmbedElement); })()";

}  // namespace tessary::platform
