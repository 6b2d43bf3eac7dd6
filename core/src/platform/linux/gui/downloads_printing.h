#pragma once
// Files the page offers as downloads go into the download folder (never dropped
// silently: the page hears where each landed or why it failed), and printing from
// the page runs the GTK print dialog, which can also print to a PDF file.
#include <webkit2/webkit2.h>

#include "lib/host_events.h"

namespace tessary::gui {

// The sink must outlive the context.
void save_downloads_to_folder(WebKitWebContext* context, EventSink& events);

// TESSARY_PRINT_TO_FILE=<path.pdf> prints straight to that PDF without the dialog
// (for the window tests, which cannot answer a dialog).
void print_through_dialog(WebKitWebView* web_view);

inline constexpr unsigned kPrintTimeoutSeconds = 120;

// Prints the page as it is now, through the dialog (or TESSARY_PRINT_TO_FILE), and
// returns once its pages are drawn: false when the dialog was cancelled. Throws
// std::runtime_error with the failure. The page asks for this rather than calling
// window.print(), which WebKit ignores in a view under automation.
bool print_page(WebKitWebView* web_view, GtkWindow* parent);

}  // namespace tessary::gui
