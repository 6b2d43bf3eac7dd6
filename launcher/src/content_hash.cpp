/*
 * Hashes bytes in memory or an open file through the same start and feed steps, so both give the
 * same value for the same content.
 */
#include "content_hash.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace tessary::launcher {

namespace {

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kPrime = 0x100000001b3ULL;
// Large enough that a read costs little per byte, small enough to stay in cache.
constexpr std::size_t kReadChunk = 128 * 1024;

// Built from the highest byte down, so host byte order and the alignment of p don't matter: bytes
// 01 02 and six zeros give 0x0201.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  return word;
}

}  // namespace

// Without the length, "A" alone and "A" plus seven zero bytes would hash alike, since both feed
// 0x41 once.
std::uint64_t content_hash_start(std::uint64_t length) { return (length ^ kOffsetBasis) * kPrime; }

std::uint64_t content_hash_feed(std::uint64_t state, std::span<const unsigned char> piece) {
  const unsigned char* p = piece.data();
  const std::size_t words = piece.size() / 8;
  for (std::size_t i = 0; i < words; ++i, p += 8) state = (state ^ load_le64(p)) * kPrime;
  // A 13-byte piece takes one word step, then five single-byte steps.
  for (std::size_t i = words * 8; i < piece.size(); ++i) state = (state ^ piece[i]) * kPrime;
  return state;
}

std::uint64_t content_hash(std::span<const unsigned char> bytes) {
  return content_hash_feed(content_hash_start(bytes.size()), bytes);
}

std::optional<std::uint64_t> file_content_hash(int fd, std::uint64_t length) {
  std::array<unsigned char, kReadChunk> buffer;
  std::uint64_t state = content_hash_start(length);
  std::uint64_t remaining = length;
  std::uint64_t offset = 0;
  while (remaining > 0) {
    const std::size_t want = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
    // Fill the whole piece so that only the last one can end mid-word.
    std::size_t got = 0;
    while (got < want) {
      // Reads at an explicit offset, so the descriptor's own position is neither used nor moved.
      const ssize_t n = pread(fd, buffer.data() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before length; bytes beyond length go unread, so file_matches
      // compares sizes first.
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    state = content_hash_feed(state, std::span<const unsigned char>(buffer.data(), got));
    offset += got;
    remaining -= got;
  }
  return state;
}

}  // namespace tessary::launcher
