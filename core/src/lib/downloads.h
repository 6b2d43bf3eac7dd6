#pragma once
// Where a file the page offers as a download lands, and how it gets there: the web
// engine writes it with the process's umask, so it is written inside an owner-only
// folder of its own and moved to its name only once whole and owner-only. A
// plaintext export is then never readable by others, while written or after a crash.
#include <filesystem>
#include <set>
#include <string_view>

namespace tessary {

// `dir` / the suggested name reduced to a plain file name (no folders, no control
// characters; "download" when nothing is left), with " (2)", " (3)" … before the
// extension while that name is taken, on disk or in `reserved` (downloads still running).
std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested,
                                           const std::set<std::filesystem::path>& reserved = {});

// Names of the folders a download is written in: ".tessary-download-" + 6 characters.
inline constexpr std::string_view kDownloadStagingPrefix = ".tessary-download-";

// Creates an owner-only staging folder in dir, after removing leftovers of ours
// (a download cut off by a crash) older than store::kStaleTempAge. Throws
// std::system_error.
std::filesystem::path create_download_staging(const std::filesystem::path& dir);

// Makes the downloaded file owner-only and moves it out of its staging folder into
// `dir` under download_destination(dir, suggested, reserved): the name chosen at the
// start, unless something took it meanwhile. Nothing is ever replaced. Answers the
// final path; the staging folder is gone either way. Throws std::system_error.
std::filesystem::path finish_staged_download(const std::filesystem::path& staged_file, const std::filesystem::path& dir,
                                             std::string_view suggested, const std::set<std::filesystem::path>& reserved);

// Removes a staging folder and what is in it (an empty path: nothing).
void discard_download_staging(const std::filesystem::path& staging) noexcept;

}  // namespace tessary
