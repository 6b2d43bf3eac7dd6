#include "platform/linux/gui/downloads_printing.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>

#include "lib/downloads.h"
#include "lib/system_commands.h"
#include "platform/folders.h"
#include "platform/linux/gui/gobject_ref.h"
#include "store/data_dir.h"

namespace tessary::gui {

namespace {

struct DownloadWatch {
  EventSink* events;
  std::string suggested;
  std::filesystem::path dir;
  std::filesystem::path path;     // the name held for it while it runs; then where it landed
  std::filesystem::path staging;  // the owner-only folder it is written in
  std::filesystem::path staged;   // the file in it the engine writes
  bool failed = false;
  ~DownloadWatch() { discard_download_staging(staging); }
};

// Destinations of downloads still running: a second download of the same name,
// started before the first file exists, gets the next free name.
std::set<std::filesystem::path>& running_destinations() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

// Falls back to the download's address when the suggestion is null or empty, and to an empty
// string when there is no address either.
std::string suggested_name(WebKitDownload* download, const gchar* suggested) {
  if (suggested && *suggested) return suggested;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  try {
    watch->dir = choose_download_dir(platform::download_dir(), platform::profile_dir(), store::resolve_data_dir());
    watch->suggested = suggested_name(download, suggested);
    watch->staging = create_download_staging(watch->dir);
    watch->path = download_destination(watch->dir, watch->suggested, running_destinations());
    watch->staged = watch->staging / watch->path.filename();
    running_destinations().insert(watch->path);
  } catch (const std::exception& e) {
    emit_event(watch->events, "download.failed", {{"name", suggested ? suggested : ""}, {"error", e.what()}});
    watch->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  if (GChars uri{g_filename_to_uri(watch->staged.c_str(), nullptr, nullptr)})
    webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->failed) return;
  watch->failed = true;
  emit_event(watch->events, "download.failed", {{"path", watch->path.string()}, {"error", error ? error->message : ""}});
}

// Also emitted after "failed".
void on_finished(WebKitDownload*, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  running_destinations().erase(watch->path);
  if (watch->failed) {
    discard_download_staging(watch->staging);
    return;
  }
  try {
    watch->path = finish_staged_download(watch->staged, watch->dir, watch->suggested, running_destinations());
  } catch (const std::exception& e) {
    watch->failed = true;
    emit_event(watch->events, "download.failed", {{"path", watch->path.string()}, {"error", e.what()}});
    return;
  }
  emit_event(watch->events, "download.finished", {{"path", watch->path.string()}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer events) {
  auto* watch = new DownloadWatch{static_cast<EventSink*>(events), {}};
  // The download owns the watch and deletes it at its own end, so the pointer given to the
  // handlers below lasts as long as the signals that use it.
  g_object_set_data_full(G_OBJECT(download), "tessary-download", watch,
                         [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

// TESSARY_PRINT_TO_FILE, or null: print through the dialog.
const char* print_file_target() {
  const char* target = std::getenv("TESSARY_PRINT_TO_FILE");
  return target && *target ? target : nullptr;
}

// The test reads why a print failed from "<target>.error".
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  if (const char* target = print_file_target()) {
    const std::string path = std::string(target) + ".error";
    g_file_set_contents(path.c_str(), error ? error->message : "failed", -1, nullptr);
  }
}

void print_to_file(WebKitPrintOperation* operation, const char* target) {
  GRef<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  if (GChars uri{g_filename_to_uri(target, nullptr, nullptr)}) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  webkit_print_operation_set_print_settings(operation, settings.get());
  // Connected first, since printing goes on after the call below returns. Under print_page
  // on_wait_failed is connected too, so a failure is both written to the error file and thrown.
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  webkit_print_operation_print(operation);
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  const char* target = print_file_target();
  if (!target) return FALSE;  // the default: the print dialog
  print_to_file(operation, target);
  return TRUE;
}

// Lives on print_page's stack; the callbacks below fill it in and end the loop.
struct PrintWait {
  GMainLoop* loop;
  std::string error;
  bool finished = false;
  bool timed_out = false;
};

void on_wait_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  // Does not quit the loop: WebKit emits "finished" after "failed", and that ends the wait.
  static_cast<PrintWait*>(data)->error = error ? error->message : "failed";
}

void on_wait_finished(WebKitPrintOperation*, gpointer data) {
  auto* wait = static_cast<PrintWait*>(data);
  wait->finished = true;
  g_main_loop_quit(wait->loop);
}

gboolean on_wait_timeout(gpointer data) {
  auto* wait = static_cast<PrintWait*>(data);
  wait->timed_out = true;
  g_main_loop_quit(wait->loop);
  return G_SOURCE_REMOVE;
}

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

}  // namespace

bool print_page(WebKitWebView* web_view, GtkWindow* parent) {
  GRef<WebKitPrintOperation> operation(webkit_print_operation_new(web_view));
  std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
  PrintWait wait{loop.get()};
  g_signal_connect(operation.get(), "failed", G_CALLBACK(on_wait_failed), &wait);
  g_signal_connect(operation.get(), "finished", G_CALLBACK(on_wait_finished), &wait);
  bool printing = true;
  if (const char* target = print_file_target()) print_to_file(operation.get(), target);
  else printing = webkit_print_operation_run_dialog(operation.get(), parent) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT;
  // The page keeps what it prints on screen until the pages are drawn.
  if (printing && !wait.finished) {
    // An operation that already finished inside the dialog's own loop would leave nothing to quit
    // this one before the timeout, hence the check above.
    const guint timer = g_timeout_add_seconds(kPrintTimeoutSeconds, on_wait_timeout, &wait);
    g_main_loop_run(loop.get());
    // A timer that fired has removed itself by returning G_SOURCE_REMOVE; only an unfired one is
    // left to remove.
    if (!wait.timed_out) g_source_remove(timer);
  }
  // After a timeout the operation may still be running, and its handlers must not write to wait
  // once this function has returned.
  g_signal_handlers_disconnect_by_data(operation.get(), &wait);
  if (!wait.error.empty()) throw std::runtime_error(wait.error);
  if (wait.timed_out) throw std::runtime_error("打印未在规定时间内完成");
  return printing;
}

void save_downloads_to_folder(WebKitWebContext* context, EventSink& events) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &events);
}

void print_through_dialog(WebKitWebView* web_view) { g_signal_connect(web_view, "print", G_CALLBACK(on_print), nullptr); }

}  // namespace tessary::gui
