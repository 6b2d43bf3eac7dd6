#pragma once
// Reading a backup store request. The body carries the whole encrypted vault
// (a megabyte or more), so it is read with simdjson and the envelope is kept as
// the exact text the client sent, never rebuilt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::server {

struct BackupUpload {
  std::string storage;  // the request body (or the envelope text it held as a string)
  std::size_t envelope_offset = 0, envelope_size = 0;
  // The envelope's JSON text.
  std::string_view envelope() const { return std::string_view(storage).substr(envelope_offset, envelope_size); }
  std::int64_t item_count = 0;
  std::int64_t identity_count = 0;
  std::string client_version;
  std::optional<std::string> base_sha256;  // absent: store whatever is there
};

// The upload, or the message saying what is wrong with it.
std::variant<BackupUpload, std::string_view> read_backup_upload(std::string_view body);

}  // namespace tessary::server
