#pragma once
// The content hash that names the core file and tells whether an installed
// file still equals its payload: FNV-1a over little-endian 8-byte words,
// seeded with the byte length.
#include <cstdint>
#include <optional>
#include <span>

namespace tessary::launcher {

std::uint64_t content_hash(std::span<const unsigned char> bytes);

// The same hash fed in pieces: start with the total length, then feed the
// bytes in order; every piece but the last must be a multiple of 8 bytes long.
std::uint64_t content_hash_start(std::uint64_t length);
std::uint64_t content_hash_feed(std::uint64_t state, std::span<const unsigned char> piece);

// Hash of an open file of the given length, read from its start; nothing when
// reading fails or the file is not that long.
std::optional<std::uint64_t> file_content_hash(int fd, std::uint64_t length);

}  // namespace tessary::launcher
