#pragma once
#include <functional>

#include "platform/window.h"

namespace tessary {

inline constexpr int kRevealFallbackMs = 380;

// Start-up work once the hidden main window exists: data folder, default files,
// the extension bridge listener; then asks the shell to run the reveal fallback
// after kRevealFallbackMs. Never fails.
void run_startup_hook(const std::function<void()>& schedule_reveal_fallback);

// The reveal fallback itself: shows the window only if it is still hidden.
void reveal_if_hidden(platform::WindowControl& window);

}  // namespace tessary
