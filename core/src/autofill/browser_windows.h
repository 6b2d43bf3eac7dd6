#pragma once
// Which window auto-type brings forward: browsers recognised by program and
// window class, ranked the way a user coming back from this program expects.
#include <optional>
#include <vector>

#include "platform/input.h"

namespace tessary::autofill {

// Auto-type never targets transient dialogs, docks and panels, untitled windows
// or another Tessary window.
bool is_eligible_window(const platform::DesktopWindow& window);
bool is_browser_window(const platform::DesktopWindow& window);

// From a topmost-first list: the first visible browser window; else the first
// visible window that calls itself a browser window (WM_WINDOW_ROLE "browser") of
// a program not known as something else; else the first minimised browser
// window; else the topmost other eligible visible window. Nothing when none fits.
std::optional<platform::DesktopWindow> choose_target_window(const std::vector<platform::DesktopWindow>& windows);

}  // namespace tessary::autofill
