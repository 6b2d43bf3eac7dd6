// The command table: every page command with its argument keys and kinds.
// Each group's bodies live with their module; add entries here, nowhere else.
#include <vector>

#include "lib/dispatcher.h"
#include "lib/window_commands.h"

namespace tessary {

namespace {
using K = ArgKind;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      // --- window ---
      {"window_minimize", {}, cmd_window_minimize},
      {"window_toggle_maximize", {}, cmd_window_toggle_maximize},
      {"window_is_maximized", {}, cmd_window_is_maximized},
      {"window_close", {}, cmd_window_close},
      {"show_main_window", {}, cmd_show_main_window},
      // --- data files ---
      // --- cloud drives, mirror, folder picker ---
      // --- system integration ---
      // --- native vault and one-time codes ---
  };
  return commands;
}
}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace tessary
