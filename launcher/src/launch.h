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

LaunchResult install_and_start(const LaunchRequest& request);

// Starts program with the arguments in working folder cwd, with the launcher's
// environment plus the given variables (replacing any of the same name), in a
// session of its own so that it outlives the launcher's terminal. Returns 0 or
// the errno value of the failed start; does not wait for the program.
int start_detached(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& variables, pid_t* started);

}  // namespace tessary::launcher
