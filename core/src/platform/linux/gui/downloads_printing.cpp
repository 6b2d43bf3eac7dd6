#include "platform/linux/gui/downloads_printing.h"

#include <cstdlib>
#include <set>
#include <string>

#include "lib/downloads.h"
#include "lib/system_commands.h"
#include "platform/folders.h"
#include "platform/linux/gui/gobject_ref.h"
#include "store/data_dir.h"
#include "store/file_io.h"

namespace tessary::gui {

namespace {

struct DownloadWatch {
  EventSink* events;
  std::filesystem::path path;
  bool failed = false;
};

// Destinations of downloads still running: a second download of the same name,
// started before the first file exists, gets the next free name.
std::set<std::filesystem::path>& running_destinations() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

std::string suggested_name(WebKitDownload* download, const gchar* suggested) {
  if (suggested && *suggested) return suggested;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  try {
    const auto dir = choose_download_dir(platform::download_dir(), platform::profile_dir(), store::resolve_data_dir());
    watch->path = download_destination(dir, suggested_name(download, suggested), running_destinations());
    running_destinations().insert(watch->path);
  } catch (const std::exception& e) {
    emit_event(watch->events, "download.failed", {{"name", suggested ? suggested : ""}, {"error", e.what()}});
    watch->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  if (GChars uri{g_filename_to_uri(watch->path.c_str(), nullptr, nullptr)}) webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->failed) return;
  watch->failed = true;
  emit_event(watch->events, "download.failed", {{"path", watch->path.string()}, {"error", error ? error->message : ""}});
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  running_destinations().erase(watch->path);
  // Downloads are exports of vault data: owner-only, as every file the host writes.
  if (!watch->failed) store::restrict_file(watch->path);
  if (!watch->failed) emit_event(watch->events, "download.finished", {{"path", watch->path.string()}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer events) {
  auto* watch = new DownloadWatch{static_cast<EventSink*>(events), {}};
  g_object_set_data_full(G_OBJECT(download), "tessary-download", watch,
                         [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  const char* target = std::getenv("TESSARY_PRINT_TO_FILE");
  if (!target || !*target) return FALSE;  // the default: the print dialog
  GRef<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  if (GChars uri{g_filename_to_uri(target, nullptr, nullptr)}) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  webkit_print_operation_set_print_settings(operation, settings.get());
  // The test reads why a print failed from "<target>.error".
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     const std::string path = std::string(std::getenv("TESSARY_PRINT_TO_FILE")) + ".error";
                     g_file_set_contents(path.c_str(), error ? error->message : "failed", -1, nullptr);
                   }), nullptr);
  webkit_print_operation_print(operation);
  return TRUE;
}

}  // namespace

void save_downloads_to_folder(WebKitWebContext* context, EventSink& events) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &events);
}

void print_through_dialog(WebKitWebView* web_view) { g_signal_connect(web_view, "print", G_CALLBACK(on_print), nullptr); }

}  // namespace tessary::gui
