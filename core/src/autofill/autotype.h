#pragma once
// Auto-type: brings a browser window forward and types a user name and/or a
// password into it as synthetic keystrokes, separated by Tab and followed by
// Enter as the sequence asks. The command returns once a worker thread has
// the job; the typing reports nothing back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/dispatcher.h"
#include "platform/input.h"

namespace tessary::autofill {

enum class FocusResult {
  Activated,   // a chosen window is now the active window
  AltTab,      // no window could be activated; Alt+Tab was sent instead
  Unreachable  // no window this session can type into (Wayland, or no display)
};

// Finds a browser window and makes it the active window. Also used by the
// extension bridge when a hand-off asks for the browser to come forward.
FocusResult focus_browser_window(platform::InputSystem& input);
FocusResult focus_browser_window(platform::InputSession& session);

// Everything the worker thread needs; the credentials are wiped when it ends.
struct AutoTypeJob {
  std::string sequence, username, password;
  std::uint64_t delay_ms = 0;
  bool focused = false;  // focus_browser_window has already run
  std::unique_ptr<platform::InputSession> session;

  AutoTypeJob() = default;
  AutoTypeJob(const AutoTypeJob&) = delete;
  AutoTypeJob& operator=(const AutoTypeJob&) = delete;
  ~AutoTypeJob();
};

// The worker body: focus when not yet done, wait, release modifiers, type.
void run_auto_type(AutoTypeJob& job);

std::uint64_t effective_delay_ms(const std::string& sequence, std::optional<std::uint64_t> delay_ms);
// How long the extension is asked to keep its prompt hidden, from now.
std::uint64_t suppression_allowance_ms(std::optional<std::uint64_t> delay_ms);

Json cmd_autotype_credentials(const Args& args, HostContext& host);

}  // namespace tessary::autofill
