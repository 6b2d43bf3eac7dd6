#pragma once
// The desktop services on a freedesktop system: GIO's default handlers, with
// xdg-open as the fallback; the folder chooser is injected by the GUI program
// so this library does not link GTK.
#include <functional>

#include "platform/desktop.h"

namespace tessary::platform {

using FolderPicker =
    std::function<std::optional<std::filesystem::path>(const std::string& title, const std::filesystem::path& initial)>;

class LinuxDesktop final : public Desktop {
 public:
  // Without a picker, pick_folder fails with a runtime_error.
  explicit LinuxDesktop(FolderPicker picker = {});
  void open_address(const std::string& url) override;
  void show_folder(const std::filesystem::path& dir) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::filesystem::path& initial) override;

 private:
  FolderPicker picker_;
};

}  // namespace tessary::platform
