/*
 * Fills the launcher's own path into desktop entry templates and writes the results, with the
 * icons, below the user's data folder. Registration makes two passes over the same list: icons go
 * out unchanged, then each ".desktop" file goes through menu_entry_for, which yields nothing for a
 * path it cannot express, and that entry is skipped. Both passes end in place, which hashes the
 * bytes and hands them to install_file.
 */
#include "menu_entry.h"

#include "content_hash.h"
#include "install_files.h"

namespace tessary::launcher {

namespace {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 0xe5 >> 4 is 0xe, so three bytes. A stray
    // continuation byte or 0xff matches no pattern and gets 0, which is rejected.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += length;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// A string value: a backslash is written as two.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One Exec argument, always quoted: inside the quotes '"', '`', '$' and '\'
// take a backslash, and '%' (a field code otherwise) is doubled.
std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

void place(const fs::path& path, std::span<const unsigned char> bytes, long pid) {
  if (!make_private_dirs(path.parent_path())) return;
  install_file(path, Payload{bytes, content_hash(bytes)}, kDataFileMode, pid);
}

}  // namespace

std::optional<std::string> menu_entry_for(std::string_view entry_template, const fs::path& launcher_path) {
  const std::string path = launcher_path.string();
  if (!is_valid_utf8(path) || has_control_character(path)) return std::nullopt;
  std::string entry(entry_template);
  // Quoting comes first because a reader undoes the layers in reverse: "a$b" becomes "a\$b" in
  // quotes, then "a\\$b" in the file. A backslash in the path ends up as four. TryExec is no
  // command line, so it takes only the outer layer.
  replace_all(entry, "@EXEC@", escape_string_value(quote_exec_argument(path)));
  replace_all(entry, "@TRY_EXEC@", escape_string_value(path));
  return entry;
}

void register_menu_entry(const fs::path& data_home, const fs::path& launcher_path, std::span<const DataFile> files,
                         long pid) {
  auto is_entry = [](const DataFile& file) { return file.relative_path.ends_with(".desktop"); };
  // Icons first: a menu that sees the entry finds its icon already there.
  for (const auto& file : files)
    if (!is_entry(file)) place(data_home / file.relative_path, file.bytes, pid);
  for (const auto& file : files) {
    if (!is_entry(file)) continue;
    const std::string_view entry_template(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    if (const auto entry = menu_entry_for(entry_template, launcher_path))
      place(data_home / file.relative_path, bytes_of(*entry), pid);
  }
}

}  // namespace tessary::launcher
