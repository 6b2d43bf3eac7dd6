#pragma once
// Keeps the one web view on the embedded page: new windows, target=_blank links
// and navigations to any other address go to the system opener instead of
// replacing the page or spawning a view.
#include <webkit2/webkit2.h>

#include "platform/desktop.h"

namespace tessary::gui {

// The desktop must outlive the view.
void keep_on_embedded_page(WebKitWebView* web_view, platform::Desktop& desktop);

}  // namespace tessary::gui
