#pragma once
// The web engine as this program uses it: one embedded page, no other sites,
// no media. Memory and idle cost follow from that.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/gui/gobject_ref.h"

namespace tessary::gui {

// Web storage (localStorage, IndexedDB) persists per user under the two folders,
// apart from any other WebKit program; the embedded assets are registered.
GRef<WebKitWebContext> create_web_context(const std::string& data_dir, const std::string& cache_dir);

// Whether the engine paints with a GPU: where there is a render node, unless
// TESSARY_ACCELERATION=on|off says otherwise.
bool accelerated_painting();

// Storage on; media, WebGL and the page cache off; hardware
// acceleration only where `accelerated` (accelerated_painting()) says so.
void configure_settings(WebKitSettings* settings, bool accelerated);

}  // namespace tessary::gui
