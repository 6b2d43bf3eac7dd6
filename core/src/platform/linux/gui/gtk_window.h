#pragma once
// The frameless main window and the window operations the commands and the
// page's own window functions use.
#include <gtk/gtk.h>

#include <string>

#include "platform/window.h"

namespace tessary::gui {

// "Tessary 砚舟密码本 v<version> · 零知识密码管理与离线研发工作台"
std::string window_title();
inline constexpr const char* kInitialBackground = "#F1F5F9";

class GtkWindowControl final : public platform::WindowControl {
 public:
  // Takes a window that GTK owns; the object forgets it once it is destroyed.
  explicit GtkWindowControl(GtkWindow* window);
  GtkWindowControl(const GtkWindowControl&) = delete;
  GtkWindowControl& operator=(const GtkWindowControl&) = delete;
  ~GtkWindowControl() override;

  void show() override;
  void unminimize() override;
  void focus() override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() override;
  bool is_visible() override;
  void close() override;

  // Window and web view background; throws std::invalid_argument for a colour
  // GDK cannot parse.
  void set_background(const std::string& css_color);
  // The web view whose background follows the window's.
  void attach_web_view(GtkWidget* web_view);
  // Moves the window with the pointer, from the button press that started it.
  void start_dragging();
  // Prints the web view's page; false when the user cancelled the dialog.
  bool print();

  GtkWindow* window() const { return window_; }

 private:
  GtkWindow& alive() const;
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);

  GtkWindow* window_;
  GtkWidget* web_view_ = nullptr;
  GtkCssProvider* background_css_;
  bool maximized_ = false;
  guint last_button_ = 0;
  guint32 last_press_time_ = GDK_CURRENT_TIME;
  double last_press_x_ = 0, last_press_y_ = 0;
};

// Builds the hidden, undecorated, centred main window with its fixed sizes.
GtkWindow* create_main_window();

}  // namespace tessary::gui
