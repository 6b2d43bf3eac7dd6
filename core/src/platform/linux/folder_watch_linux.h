#pragma once
// FolderWatcher over GIO's directory monitor (inotify). The monitor belongs to
// the main context of the thread that starts the watch, which must run it.
#include <gio/gio.h>

#include "platform/folder_watch.h"

namespace tessary::platform {

class LinuxFolderWatcher final : public FolderWatcher {
 public:
  // settle_ms: quiet time after the last change before it is reported.
  explicit LinuxFolderWatcher(unsigned settle_ms = 700) : settle_ms_(settle_ms) {}
  LinuxFolderWatcher(const LinuxFolderWatcher&) = delete;
  LinuxFolderWatcher& operator=(const LinuxFolderWatcher&) = delete;
  ~LinuxFolderWatcher() override { stop(); }
  void watch(const std::filesystem::path& dir, OnChange on_change) override;
  void stop() override;

 private:
  static void on_monitor_event(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  static gboolean on_settled(gpointer self);

  unsigned settle_ms_;
  GFileMonitor* monitor_ = nullptr;
  guint settle_timer_ = 0;
  std::set<std::string> pending_;
  OnChange on_change_;
};

}  // namespace tessary::platform
