/*
 * Reports which names changed in one folder, batched so that a burst of changes yields a single
 * call. GIO events collect base names in pending_, and each relevant one restarts a one-shot
 * timer; when it runs out undisturbed, the collected set goes to the handler. Starting a watch
 * ends the previous one, and stopping drops names not yet reported.
 */
#include "platform/linux/folder_watch_linux.h"

#include <memory>
#include <stdexcept>

namespace tessary::platform {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using BaseName = std::unique_ptr<gchar, GFreeText>;

void add_name(std::set<std::string>& names, GFile* file) {
  if (!file) return;
  if (BaseName name{g_file_get_basename(file)}) names.insert(name.get());
}

}  // namespace

void LinuxFolderWatcher::watch(const std::filesystem::path& dir, OnChange on_change) {
  stop();
  std::unique_ptr<GFile, GObjectUnref> folder(g_file_new_for_path(dir.c_str()));
  GError* error = nullptr;
  GFileMonitor* monitor = g_file_monitor_directory(folder.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  if (!monitor) {
    const std::string detail = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error(detail);
  }
  // State is stored only once the monitor exists, so a failed start leaves the watcher stopped and
  // without a handler.
  monitor_ = monitor;
  on_change_ = std::move(on_change);
  g_signal_connect(monitor_, "changed", G_CALLBACK(on_monitor_event), this);
}

void LinuxFolderWatcher::stop() {
  if (settle_timer_) g_source_remove(settle_timer_);
  settle_timer_ = 0;
  pending_.clear();
  if (monitor_) {
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
    monitor_ = nullptr;
  }
  on_change_ = nullptr;
}

void LinuxFolderWatcher::on_monitor_event(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                                          gpointer data) {
  auto* self = static_cast<LinuxFolderWatcher*>(data);
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
      // Both sides of a rename count: a.txt renamed to b.txt adds both names.
      add_name(self->pending_, file);
      add_name(self->pending_, other);
      break;
    default:
      return;
  }
  // Restart the quiet period: a cloud client writes in several steps.
  if (self->settle_timer_) g_source_remove(self->settle_timer_);
  self->settle_timer_ = g_timeout_add(self->settle_ms_, on_settled, self);
}

gboolean LinuxFolderWatcher::on_settled(gpointer data) {
  auto* self = static_cast<LinuxFolderWatcher*>(data);
  // This source ends with the call, so its id is forgotten first; a later stop() or event would
  // otherwise try to remove a source that is gone.
  self->settle_timer_ = 0;
  std::set<std::string> names;
  // The names move to a local set, so a handler that calls stop(), which clears pending_, still
  // reads a valid one.
  names.swap(self->pending_);
  // The handler may replace the watch; call a copy.
  if (OnChange handler = self->on_change_) handler(names);
  return G_SOURCE_REMOVE;
}

}  // namespace tessary::platform
