/*
 * Runs a table of navigation requests through judge_navigation and compares each verdict with the
 * one listed. Requests inside the page load, a click on an outside address opens outside, and the
 * other rows are refused. Fields that a row leaves out keep the defaults of NavigationRequest.
 */
#include <gtest/gtest.h>

#include "platform/navigation_guard.h"

namespace tessary::platform {
namespace {

TEST(NavigationGuardTest, OnlyTheUsersOwnRequestsLeaveThePage) {
  using V = NavigationVerdict;
  // A gesture is needed for leaving the page but is not enough: the form post, the empty address
  // and the page's own document in a new window are refused although user_gesture is true.
  struct Case {
    const char* label;
    NavigationRequest request;
    NavigationVerdict verdict;
  } cases[] = {
      {"the page itself, loaded by script", {.uri = "tessary://app/index.html", .inside_page = true}, V::kLoad},
      {"a frame's srcdoc", {.uri = "about:srcdoc", .inside_page = true}, V::kLoad},
      {"a download link to a blob", {.uri = "blob:tessary://app/1", .inside_page = true, .user_gesture = true},
       V::kLoad},
      {"a link the user clicks", {.uri = "https://example.org/", .user_gesture = true}, V::kOpenOutside},
      {"target=_blank clicked", {.uri = "https://example.com/", .new_window = true, .user_gesture = true},
       V::kOpenOutside},
      {"script navigates with no click", {.uri = "https://evil.example/"}, V::kRefuse},
      {"window.open from a timer", {.uri = "https://evil.example/", .new_window = true}, V::kRefuse},
      {"a form posted by a click",
       {.uri = "https://evil.example/", .user_gesture = true, .form_submission = true},
       V::kRefuse},
      {"the page's own document in a new window",
       {.uri = "tessary://app/index.html", .inside_page = true, .new_window = true, .user_gesture = true},
       V::kRefuse},
      {"no address", {.uri = "", .user_gesture = true}, V::kRefuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(judge_navigation(c.request), c.verdict);
  }
}

}  // namespace
}  // namespace tessary::platform
