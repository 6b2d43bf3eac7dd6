// Tessary: the one file the user runs. Puts the core it carries into the
// per-user install folder, starts it with the launcher's folder as the program
// folder (so data stays beside the launcher) and exits without waiting.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "embedded.h"
#include "launch.h"
#include "menu_entry.h"
#include "start_failure.h"

namespace {

using namespace tessary::launcher;

const char* home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_dir : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  LaunchRequest request;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) request.launcher_path = self;
  request.data_home = user_data_home(std::getenv("XDG_DATA_HOME"), home_folder());
  request.version = TESSARY_VERSION;
  request.core = core_payload();
  request.arguments.assign(argv + 1, argv + argc);
  request.pid = static_cast<long>(getpid());

  const LaunchResult result = install_and_start(request);
  if (result.start_error != 0) {
    report_start_failure(start_failure_text(result.start_error));
    return 1;
  }
  // After the start, so the menu never delays the window.
  if (request.launcher_path && request.data_home.is_absolute())
    register_menu_entry(request.data_home, *request.launcher_path, menu_files(), request.pid);
  return 0;
}
