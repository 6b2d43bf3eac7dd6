#include "start_failure.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessary::launcher {

namespace {

constexpr std::string_view kTextPrefix = "无法启动 Quintel 核心进程: ";
constexpr std::string_view kTextAdvice = "\n请确认系统环境或重新下载完整安装包。";

bool has_display_variable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// GTK is opened only here, when a start has failed: linking it would make
// every successful start pay for loading it.
class GtkLibrary {
 public:
  GtkLibrary() : handle_(dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL)) {}
  GtkLibrary(const GtkLibrary&) = delete;
  GtkLibrary& operator=(const GtkLibrary&) = delete;
  // Never closed: GTK registers types and threads that outlive any dlclose.
  ~GtkLibrary() = default;
  bool loaded() const { return handle_ != nullptr; }
  template <typename Function>
  Function* find(const char* name) const {
    return reinterpret_cast<Function*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

bool show_dialog(const std::string& text) {
  const GtkLibrary gtk;
  if (!gtk.loaded()) return false;
  auto* init_check = gtk.find<decltype(gtk_init_check)>("gtk_init_check");
  auto* dialog_new = gtk.find<decltype(gtk_message_dialog_new)>("gtk_message_dialog_new");
  auto* set_title = gtk.find<decltype(gtk_window_set_title)>("gtk_window_set_title");
  auto* set_position = gtk.find<decltype(gtk_window_set_position)>("gtk_window_set_position");
  auto* run = gtk.find<decltype(gtk_dialog_run)>("gtk_dialog_run");
  auto* destroy = gtk.find<decltype(gtk_widget_destroy)>("gtk_widget_destroy");
  auto* events_pending = gtk.find<decltype(gtk_events_pending)>("gtk_events_pending");
  auto* main_iteration = gtk.find<decltype(gtk_main_iteration)>("gtk_main_iteration");
  if (!init_check || !dialog_new || !set_title || !set_position || !run || !destroy || !events_pending ||
      !main_iteration)
    return false;
  if (!init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  if (!dialog) return false;
  // Plain casts: the checked-cast macros would call into GObject, which is not linked.
  auto* window = reinterpret_cast<GtkWindow*>(dialog);
  set_title(window, std::string(kStartFailureTitle).c_str());
  set_position(window, GTK_WIN_POS_CENTER);
  run(reinterpret_cast<GtkDialog*>(dialog));
  destroy(dialog);
  while (events_pending()) main_iteration();
  return true;
}

}  // namespace

std::string start_failure_text(int error) {
  // The system's wording of the reason, in the user's language where it has one.
  std::setlocale(LC_ALL, "");
  return std::string(kTextPrefix) + std::strerror(error) + std::string(kTextAdvice);
}

void report_start_failure(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", std::string(kStartFailureTitle).c_str(), text.c_str());
  if (has_display_variable()) show_dialog(text);
}

}  // namespace tessary::launcher
