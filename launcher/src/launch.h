#pragma once
// One run of the launcher: put the core in place, clear out other builds and
// start the core with the launcher's folder as its program folder.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install_files.h"

namespace tessary::launcher {

struct LaunchRequest {
  std::optional<fs::path> launcher_path;  // the running launcher, when known
  fs::path data_home;                     // see user_data_home
  std::string_view version;
  Payload core;
  std::vector<std::string> arguments;  // forwarded unchanged, in order
  long pid = 0;                        // the launcher's own process id
};

struct LaunchResult {
  fs::path core_file;   // the file started, or the one that failed to start
  int start_error = 0;  // errno value; 0 when the core runs
  pid_t core_pid = -1;
};

// Installs the core where needed, removes other builds and starts the core
// without waiting for it.
LaunchResult install_and_start(const LaunchRequest& request);

}  // namespace tessary::launcher
