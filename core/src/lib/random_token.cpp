/*
 * Writes each random byte as two hex digits, high half first, so the default 24 bytes give 48
 * characters; a failed draw throws.
 */
#include "lib/random_token.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tessary {

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random source");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) token += {kHex[b >> 4], kHex[b & 15]};
  return token;
}

}  // namespace tessary
