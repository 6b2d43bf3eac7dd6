/*
 * Builds the application's frameless main window and steers it for the page, which draws the title
 * bar. GtkWindowControl attaches to a window and, through attach_web_view, to the web view, owning
 * neither. Signal handlers keep its record of the maximised state and of the last mouse press,
 * which start_dragging depends on. Once the window is destroyed both pointers become null, and
 * operations that go through alive() throw.
 */
#include "platform/linux/gui/gtk_window.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <stdexcept>

#include "lib/version.h"
#include "platform/linux/gui/downloads_printing.h"
#include "platform/linux/gui/gobject_ref.h"

namespace tessary::gui {

namespace {
constexpr int kWidth = 1380, kHeight = 900;
constexpr int kMinWidth = 1024, kMinHeight = 680;

std::string background_css(const GdkRGBA& color) {
  // The colour goes in as GDK prints it: opaque white gives "window { background-color:
  // rgb(255,255,255); }".
  const GChars text(gdk_rgba_to_string(&color));
  return std::string("window { background-color: ") + text.get() + "; }";
}
}  // namespace

std::string window_title() {
  return "Tessary 砚舟密码本 v" + std::string(app_version()) + " · 零知识密码管理与离线研发工作台";
}

// GTK holds the reference to a toplevel window, so the caller gets a pointer it does not own. The
// window is not shown yet.
GtkWindow* create_main_window() {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, window_title().c_str());
  gtk_window_set_decorated(window, FALSE);  // the page draws its own title bar
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  return window;
}

GtkWindowControl::GtkWindowControl(GtkWindow* window)
    : window_(window), background_css_(gtk_css_provider_new()) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(background_css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  set_background(kInitialBackground);
}

GtkWindowControl::~GtkWindowControl() {
  // Handlers left on a live widget would call into a freed object. After on_destroy both pointers
  // are null and nothing is left to disconnect.
  if (web_view_) g_signal_handlers_disconnect_by_data(web_view_, this);
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(background_css_);
}

GtkWindow& GtkWindowControl::alive() const {
  if (!window_) throw std::runtime_error("the window has been closed");
  return *window_;
}

void GtkWindowControl::on_destroy(GtkWidget*, gpointer self) {
  auto* control = static_cast<GtkWindowControl*>(self);
  control->window_ = nullptr;
  control->web_view_ = nullptr;
}

gboolean GtkWindowControl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* control = static_cast<GtkWindowControl*>(self);
  // The state arrives by event, so is_maximized() changes once the window manager has acted, not
  // when maximize() returns.
  control->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean GtkWindowControl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* control = static_cast<GtkWindowControl*>(self);
  // Double and triple clicks come as additional event types; only plain presses are recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    control->last_button_ = event->button;
    control->last_press_time_ = event->time;
    control->last_press_x_ = event->x_root;
    control->last_press_y_ = event->y_root;
  }
  return FALSE;  // the page still gets the press
}

void GtkWindowControl::show() { gtk_widget_show(GTK_WIDGET(&alive())); }
void GtkWindowControl::unminimize() { gtk_window_deiconify(&alive()); }
void GtkWindowControl::focus() {
  GtkWindow& window = alive();
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A request stamped now: window managers that guard against focus stealing
  // honour it even when it comes from a later start handing over.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(&window));
  // Checked at run time, as the same build can run on another GDK backend; there, or before the
  // window is realised, GDK_CURRENT_TIME stays.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(&window, time);
}
void GtkWindowControl::minimize() { gtk_window_iconify(&alive()); }
void GtkWindowControl::maximize() { gtk_window_maximize(&alive()); }
void GtkWindowControl::unmaximize() { gtk_window_unmaximize(&alive()); }
bool GtkWindowControl::is_maximized() {
  // Called for its throw: the cached flag alone would still answer for a destroyed window.
  alive();
  return maximized_;
}
bool GtkWindowControl::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(&alive())); }
// Same path as the user closing it: delete-event, then destroy, which ends the loop.
void GtkWindowControl::close() { gtk_window_close(&alive()); }

void GtkWindowControl::set_background(const std::string& css_color) {
  GdkRGBA color;
  // Parsing comes first, so an invalid colour changes neither the window nor the page.
  if (!gdk_rgba_parse(&color, css_color.c_str())) throw std::invalid_argument("invalid colour: " + css_color);
  const std::string css = background_css(color);
  gtk_css_provider_load_from_data(background_css_, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  if (web_view_) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web_view_), &color);
}

void GtkWindowControl::attach_web_view(GtkWidget* web_view) {
  web_view_ = web_view;
  GdkRGBA color;
  gdk_rgba_parse(&color, kInitialBackground);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web_view_), &color);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
}

// Hands the move to the window manager, based on the press on_button_press recorded. Does nothing
// before the first press or once that button is up.
void GtkWindowControl::start_dragging() {
  GtkWindow& window = alive();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(&window));
  if (!gdk_window || last_button_ == 0) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(&window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = static_cast<int>(last_press_x_), y = static_cast<int>(last_press_y_);
  if (pointer) {
    // A drag asked for after the button was let go would leave the window
    // manager moving the window until the next click.
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    // GDK's button masks are consecutive bits: button 3 shifts GDK_BUTTON1_MASK by 2 and gives
    // GDK_BUTTON3_MASK. They end at button 5, so higher buttons are turned away below.
    const auto held = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (last_button_ - 1));
    if (last_button_ > 5 || !(mask & held)) return;
    // The pointer may have moved since the press, so the drag starts from where it is now; the
    // time stays that of the press.
    gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  gtk_window_begin_move_drag(&window, static_cast<gint>(last_button_), x, y, last_press_time_);
}

bool GtkWindowControl::print() {
  GtkWindow& window = alive();
  if (!web_view_) throw std::runtime_error("the window has no page");
  return print_page(WEBKIT_WEB_VIEW(web_view_), &window);
}

}  // namespace tessary::gui
