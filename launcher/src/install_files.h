#pragma once
// The per-user install folder: where it is, the core's file names, writing a
// payload only when the installed copy differs, and removing other builds.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tessary::launcher {

namespace fs = std::filesystem;

inline constexpr std::string_view kCoreFilePrefix = "Tessary_core";
inline constexpr std::string_view kOlderCoreFilePrefix = "quintel_core";
inline constexpr mode_t kExecutableMode = 0700;
inline constexpr mode_t kDataFileMode = 0644;

struct Payload {
  std::span<const unsigned char> bytes;
  std::uint64_t hash;  // content_hash(bytes)
};

// Per-user data base: XDG_DATA_HOME when absolute, else HOME/.local/share,
// else "." (relative to the working folder). Arguments may be null.
fs::path user_data_home(const char* xdg_data_home, const char* home);
fs::path install_dir(const fs::path& data_home);

// "Tessary_core_v" + version + "_" + the low 32 bits of the hash in 8 hex digits.
std::string core_file_name(std::string_view version, std::uint64_t hash);
// The same with "_" + pid, for when the standard file cannot be replaced.
std::string process_core_file_name(std::string_view version, std::uint64_t hash, long pid);

// Creates dir and its missing parents, each readable by the user only.
// True when dir exists afterwards.
bool make_private_dirs(const fs::path& dir);

// A regular file with exactly the payload's bytes and the given permissions.
bool file_matches(const fs::path& path, const Payload& payload, mode_t mode);

// Writes the payload to path unless it already matches, through a temporary
// file renamed over path: a running copy and a concurrent reader only ever
// see a whole file. Returns 0 when path matches afterwards, else an errno value.
int install_file(const fs::path& path, const Payload& payload, mode_t mode, long pid);

// Deletes core files of other builds (names starting with either core prefix,
// except the kept names) and temporary files of launchers no longer running.
// Errors are ignored.
void remove_other_builds(const fs::path& dir, std::initializer_list<std::string_view> keep);

}  // namespace tessary::launcher
