#include "platform/navigation_guard.h"

namespace tessary::platform {

NavigationVerdict judge_navigation(const NavigationRequest& request) {
  if (request.inside_page && !request.new_window) return NavigationVerdict::kLoad;
  // Script-made navigations (timers, page loads, redirects) and form posts never
  // leave: only a person's click or key press may open the browser.
  if (!request.user_gesture || request.form_submission) return NavigationVerdict::kRefuse;
  // The page's own documents in a new window have nowhere to go.
  if (request.inside_page || request.uri.empty()) return NavigationVerdict::kRefuse;
  return NavigationVerdict::kOpenOutside;
}

}  // namespace tessary::platform
