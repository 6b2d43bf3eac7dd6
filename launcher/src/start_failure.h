#pragma once
// What the user sees when the core cannot be started.
#include <string>
#include <string_view>

namespace tessary::launcher {

inline constexpr std::string_view kStartFailureTitle = "砚舟 Quintel 启动提示";

// The message for a failed start with the given errno value.
std::string start_failure_text(int error);

// Prints the message on stderr and, when a display can be opened, shows it in
// a GTK error dialog until the user closes it.
void report_start_failure(const std::string& text);

}  // namespace tessary::launcher
