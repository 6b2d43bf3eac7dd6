#pragma once
// File reads and crash-safe writes shared by the data-folder commands, plus the
// text forms of paths and arguments the page sees.
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>

namespace tessary::store {

namespace fs = std::filesystem;

// Owner-only permissions: every file and folder the host creates holds vault
// data, session tokens or plaintext exports.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// How old a temporary file of ours must be before a write removes it from a
// folder other programs or machines may write too (a mirror, a chosen folder).
inline constexpr std::chrono::minutes kStaleTempAge{10};

// The system's description of an errno value.
std::string error_detail(int errnum);

// Whether the bytes are valid UTF-8 (NUL bytes included).
bool valid_utf8(std::string_view text);

// Reads the whole file. On failure answers nothing and puts the reason into *detail.
std::optional<std::string> read_file_bytes(const fs::path& path, std::string* detail);

// Reads the whole file; it must be valid UTF-8. On failure answers nothing and
// puts the reason into *detail.
std::optional<std::string> read_text_file(const fs::path& path, std::string* detail);

// Writes bytes to path (created or truncated) and flushes them to disk; the file
// ends up owner-only (or stricter, where it already was). Answers the failure's
// detail, nothing on success.
std::optional<std::string> write_file_synced(const fs::path& path, std::string_view bytes);

// Permission bits for a file written over target: owner read and write, or the
// stricter bits the user gave the existing file.
unsigned private_mode_for(const fs::path& target);

// Writes bytes to tmp (created or truncated), flushes, then renames it over target.
// The temporary file never outlives a failure. Answers the failure, if any.
struct TempWriteError {
  bool renaming = false;  // the write succeeded, the rename failed
  std::string detail;
};
std::optional<TempWriteError> write_through_temp(const fs::path& target, const fs::path& tmp, std::string_view bytes);

// Creates dir with its missing parents, each new one owner-only.
std::error_code create_private_folders(const fs::path& dir);

// Takes group and other access away from an existing folder of our own.
void restrict_folder(const fs::path& dir);
// Leaves a file we wrote by other means (a copy) owner-only.
void restrict_file(const fs::path& file);

// Whether name is one of our temporary names: ".<file>.<8 hex digits>.tmp" beside
// a file being replaced, or the native vault's "vault.json.tmp". With target_name,
// only the temporary names of that file.
bool is_own_temp_name(std::string_view name, std::string_view target_name = {});

// Removes our leftover temporary files from dir (only target_name's when given),
// skipping those this process is writing now and those changed within min_age.
void remove_stale_temp_files(const fs::path& dir, std::string_view target_name, std::chrono::seconds min_age);

// Where a rename over the target is refused (some synchronised or network
// folders do that), WriteInPlace still gets the bytes there the old way.
enum class RenameRefused { Fail, WriteInPlace };

// Writes bytes beside target under a temporary name, flushes, then renames it
// over target, so a crash or a full disk never leaves a half-written target.
// Leftovers of earlier writes to target are removed first. Answers the failure's
// detail, nothing on success; on failure the old target is untouched and no
// temporary file is left.
std::optional<std::string> write_file_replacing(const fs::path& target, std::string_view bytes,
                                                RenameRefused on_refused = RenameRefused::Fail);

// Flushes a folder's entries (a completed rename) to disk; best effort.
void sync_folder(const fs::path& dir);

// Path as UTF-8 text, invalid bytes replaced.
std::string path_text(const fs::path& path);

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
