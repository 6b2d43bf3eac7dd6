#pragma once
// Start-up figures for the cold-start benchmark. Under TESSARY_STARTUP_PROBE=1
// prints "startup-probe: mapped" when the window is first mapped and
// "startup-probe: ready" once `ready_js` (an expression) holds on the page and
// the frame after it has been drawn. The benchmark times the lines' arrival.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessary::gui {

// What counts as ready for the program's own page: the unlock field can take focus.
inline constexpr const char* kUnlockFieldReady =
    "(() => { const f = document.getElementById('gate-pass');"
    " const gate = document.getElementById('desktop-gate');"
    " return !!f && !f.disabled && f.getClientRects().length > 0 && !!gate && !gate.classList.contains('hidden'); })()";

void arm_startup_probe(GtkWindow* window, WebKitWebView* web_view, const char* ready_js);

}  // namespace tessary::gui
