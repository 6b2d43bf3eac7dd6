/*
 * Reduces a suggested name to its last path component, strips what should not start or appear in a
 * file name, and then tries numbered variants until one is free.
 */
#include "lib/downloads.h"

#include <string>
#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "download";
constexpr int kMaxNumbered = 9999;

std::string plain_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and be dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  // Leading dots and spaces go, so ".profile" becomes "profile" and ".." becomes the fallback
  // name.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return std::string(kFallbackName);
  return name.substr(first);
}

bool on_disk(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symlink also counts as taken.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path download_destination(const fs::path& dir, std::string_view suggested, const std::set<fs::path>& reserved) {
  const auto taken = [&reserved](const fs::path& path) { return reserved.contains(path) || on_disk(path); };
  const fs::path name = plain_file_name(suggested);
  fs::path candidate = dir / name;
  if (!taken(candidate)) return candidate;
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz".
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int n = 2; n <= kMaxNumbered; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
  return dir / (stem + " (" + std::to_string(kMaxNumbered + 1) + ")" + extension);
}

}  // namespace tessary
