#pragma once
// Keeps the one web view on the embedded page: new windows, target=_blank links
// and navigations to any other address never replace the page or spawn a view.
// Those the user asked for on the page go to the system opener; those from a
// plug-in's frame or from script alone are dropped (platform/navigation_guard.h).
#include <webkit2/webkit2.h>

#include "platform/desktop.h"

namespace tessary::gui {

// The desktop must outlive the view.
void keep_on_embedded_page(WebKitWebView* web_view, platform::Desktop& desktop);

}  // namespace tessary::gui
