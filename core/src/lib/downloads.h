#pragma once
// Where a file the page offers as a download lands.
#include <filesystem>
#include <set>
#include <string_view>

namespace tessary {

// `dir` / the suggested name reduced to a plain file name (no folders, no control
// characters; "download" when nothing is left), with " (2)", " (3)" … before the
// extension while that name is taken, on disk or in `reserved` (downloads still running).
std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested,
                                           const std::set<std::filesystem::path>& reserved = {});

}  // namespace tessary
