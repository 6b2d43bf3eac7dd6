#pragma once
// Where a file the page offers as a download lands.
#include <filesystem>
#include <string_view>

namespace tessary {

// `dir` / the suggested name reduced to a plain file name (no folders, no control
// characters; "download" when nothing is left), with " (2)", " (3)" … before the
// extension while that name is taken. Never an existing file.
std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace tessary
