#pragma once
// File reads and crash-safe writes shared by the data-folder commands, plus the
// text forms of paths and arguments the page sees.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::store {

namespace fs = std::filesystem;

// The system's description of an errno value.
std::string error_detail(int errnum);

// Reads the whole file. On failure answers nothing and puts the reason into *detail.
std::optional<std::string> read_file_bytes(const fs::path& path, std::string* detail);

// Reads the whole file; it must be valid UTF-8. On failure answers nothing and
// puts the reason into *detail.
std::optional<std::string> read_text_file(const fs::path& path, std::string* detail);

// Writes bytes to path (created or truncated) and flushes them to disk.
// Answers the failure's detail, nothing on success.
std::optional<std::string> write_file_synced(const fs::path& path, std::string_view bytes);

// Where a rename over the target is refused (some synchronised or network
// folders do that), WriteInPlace still gets the bytes there the old way.
enum class RenameRefused { Fail, WriteInPlace };

// Writes bytes beside target under a temporary name, flushes, then renames it
// over target, so a crash or a full disk never leaves a half-written target.
// Answers the failure's detail, nothing on success; on failure the old target
// is untouched and no temporary file is left.
std::optional<std::string> write_file_replacing(const fs::path& target, std::string_view bytes,
                                                RenameRefused on_refused = RenameRefused::Fail);

// Flushes a folder's entries (a completed rename) to disk; best effort.
void sync_folder(const fs::path& dir);

// Path as UTF-8 text, invalid bytes replaced.
std::string path_text(const fs::path& path);

// Valid UTF-8 (NUL bytes included).
bool valid_utf8(std::string_view text);

// White space removed at both ends (Unicode white space for valid UTF-8).
std::string trim(std::string_view text);

// Unicode lower case of valid UTF-8 text (invalid bytes replaced first).
std::string lower_text(std::string_view text);

// Lower case of the ASCII letters only, as schemes and program names compare.
std::string ascii_lower(std::string_view text);

bool ends_with_separator(std::string_view text);

// Existence checks that treat an unreadable path as absent.
bool path_exists(const fs::path& path);
bool is_folder(const fs::path& path);

}  // namespace tessary::store
