#pragma once
// Watching one folder for changes made by other programs (a cloud-drive client
// replacing a synchronised file). Changes arrive in bursts; the watcher waits
// until the folder has been quiet for a moment and then reports the names of
// the entries that changed, once.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace tessary::platform {

class FolderWatcher {
 public:
  using OnChange = std::function<void(const std::set<std::string>& names)>;
  virtual ~FolderWatcher() = default;
  // Replaces any earlier watch. on_change runs on the thread that runs the
  // commands. Throws std::runtime_error when the folder cannot be watched.
  virtual void watch(const std::filesystem::path& dir, OnChange on_change) = 0;
  virtual void stop() = 0;
};

}  // namespace tessary::platform
