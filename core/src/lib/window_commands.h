#pragma once
#include "lib/dispatcher.h"

namespace tessary {

Json cmd_window_minimize(const Args&, HostContext& host);
Json cmd_window_toggle_maximize(const Args&, HostContext& host);
Json cmd_window_is_maximized(const Args&, HostContext& host);
Json cmd_window_close(const Args&, HostContext& host);
Json cmd_show_main_window(const Args&, HostContext& host);

// Show, un-minimise and focus, ignoring each step's failure (also the reveal fallback).
void reveal_window(platform::WindowControl& window);

}  // namespace tessary
