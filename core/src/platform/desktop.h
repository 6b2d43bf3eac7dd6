#pragma once
// Desktop services the commands need from the operating system: opening an
// address or a folder with the user's default handler, and the folder picker.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessary::platform {

// A failed start of the handler; code is the system's error code where known.
struct LaunchError : std::runtime_error {
  LaunchError(int code, const std::string& detail) : std::runtime_error(detail), code(code) {}
  int code;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Throws LaunchError when no handler could be started.
  virtual void open_address(const std::string& url) = 0;
  virtual void show_folder(const std::filesystem::path& dir) = 0;
  // Modal folder chooser; nothing when the user cancels. Throws std::runtime_error
  // when no chooser can be shown.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::filesystem::path& initial) = 0;
};

}  // namespace tessary::platform
