/*
 * Window buttons and the reveal step as commands on the host's window. Minimise, maximise and
 * close let a failure reach the dispatcher, while reading the maximised state and revealing
 * swallow it.
 */
#include "lib/window_commands.h"

namespace tessary {

namespace {
bool read_maximized(platform::WindowControl& window) {
  try {
    return window.is_maximized();
  } catch (const std::exception&) {
    return false;  // a failed read counts as not maximised
  }
}
}  // namespace

void reveal_window(platform::WindowControl& window) {
  // Each step has its own try, so a failed show still leaves un-minimising and focusing to be
  // attempted.
  try { window.show(); } catch (const std::exception&) {}
  try { window.unminimize(); } catch (const std::exception&) {}
  try { window.focus(); } catch (const std::exception&) {}
}

Json cmd_window_minimize(const Args&, HostContext& host) {
  host.window.minimize();
  return nullptr;
}

Json cmd_window_toggle_maximize(const Args&, HostContext& host) {
  // The answer is the new state, true after maximising. A failed read leads to maximising.
  if (read_maximized(host.window)) {
    host.window.unmaximize();
    return false;
  }
  host.window.maximize();
  return true;
}

Json cmd_window_is_maximized(const Args&, HostContext& host) { return read_maximized(host.window); }

Json cmd_window_close(const Args&, HostContext& host) {
  host.window.close();
  return nullptr;
}

Json cmd_show_main_window(const Args&, HostContext& host) {
  reveal_window(host.window);
  return nullptr;
}

}  // namespace tessary
