#pragma once
// Well-known folders of the running user and program. Each lookup answers
// nothing when the system cannot tell; none of them creates anything.
#include <filesystem>
#include <optional>

namespace tessary::platform {

// Full path of the running executable.
std::optional<std::filesystem::path> executable_path();
// Per-user roaming application-data folder.
std::optional<std::filesystem::path> roaming_app_data_dir();
// The user's download folder as the desktop configures it.
std::optional<std::filesystem::path> download_dir();
// The user's profile (home) folder.
std::optional<std::filesystem::path> profile_dir();

}  // namespace tessary::platform
