#include "lib/startup.h"

#include "autofill/extension_bridge.h"
#include "lib/window_commands.h"
#include "store/data_dir.h"

namespace tessary {

void run_startup_hook(const std::function<void()>& schedule_reveal_fallback) {
  try {
    store::resolve_data_dir();
    store::ensure_default_files();
  } catch (const std::exception&) {
    // Each command reports its own file errors later.
  }
  // A taken port leaves the host without a bridge; the page then sees the extension offline.
  autofill::start_extension_bridge();
  schedule_reveal_fallback();
}

void reveal_if_hidden(platform::WindowControl& window) {
  bool visible = true;
  try {
    visible = window.is_visible();
  } catch (const std::exception&) {
    visible = false;
  }
  if (!visible) reveal_window(window);
}

}  // namespace tessary
