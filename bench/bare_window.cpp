// The floor of the cold-start benchmark: a bare WebKitGTK window with default
// settings painting a trivial page, timed by the same probe as Tessary_core.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gui/startup_probe.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  tessary::gui::arm_startup_probe(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), "!!document.body");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>Hello</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
