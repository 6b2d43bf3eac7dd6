#include "launch.h"

#include <spawn.h>

#include <cstring>

#include "store/data_dir.h"

extern char** environ;

namespace tessary::launcher {

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

bool names_variable(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

// Starts program with the arguments in working folder cwd, with the launcher's
// environment plus the given variables (replacing any of the same name), in a
// session of its own so that it outlives the launcher's terminal. Returns 0 or
// the errno value of the failed start.
int start_detached(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& variables, pid_t* started) {
  std::vector<std::string> added;
  added.reserve(variables.size());
  for (const auto& [name, value] : variables) added.push_back(name + "=" + value);
  std::vector<char*> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : variables) replaced = replaced || names_variable(*entry, name);
    if (!replaced) env.push_back(*entry);
  }
  for (auto& entry : added) env.push_back(entry.data());
  env.push_back(nullptr);

  std::string program_text = program.string();
  std::vector<char*> argv{program_text.data()};
  std::vector<std::string> argument_copies(arguments);
  for (auto& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addchdir_np(setup.actions(), cwd.c_str());
  // glibc's posix_spawn reports a failed chdir or exec of the child here.
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attributes(), argv.data(), env.data());
  if (error == 0 && started) *started = pid;
  return error;
}

}  // namespace

LaunchResult install_and_start(const LaunchRequest& request) {
  std::optional<fs::path> launcher_dir;
  if (request.launcher_path && request.launcher_path->has_parent_path()) {
    launcher_dir = request.launcher_path->parent_path();
    // The core keeps its data beside the launcher; create it now so the core finds it.
    std::error_code ignored;
    fs::create_directories(*launcher_dir / store::kDataFolderName, ignored);
  }

  const fs::path bin = install_dir(request.data_home);
  make_private_dirs(bin);

  const std::string standard_name = core_file_name(request.version, request.core.hash);
  LaunchResult result;
  result.core_file = bin / standard_name;
  std::string chosen_name = standard_name;
  if (install_file(result.core_file, request.core, kExecutableMode, request.pid) != 0) {
    const std::string own_name = process_core_file_name(request.version, request.core.hash, request.pid);
    if (install_file(bin / own_name, request.core, kExecutableMode, request.pid) == 0) {
      chosen_name = own_name;
      result.core_file = bin / own_name;
    }
  }
  remove_other_builds(bin, {standard_name, chosen_name});

  std::vector<std::pair<std::string, std::string>> variables;
  if (request.launcher_path) variables.emplace_back(store::kLauncherExeVariable, request.launcher_path->string());
  if (launcher_dir) variables.emplace_back(store::kExeDirVariable, launcher_dir->string());
  result.start_error =
      start_detached(result.core_file, request.arguments, launcher_dir.value_or(bin), variables, &result.core_pid);
  return result;
}

}  // namespace tessary::launcher
