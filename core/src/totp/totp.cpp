/*
 * Turns a Base32 secret and a time into a six-digit code. The command handler calls code_now,
 * which reads the clock and passes whole seconds to code_at; that decodes the key, runs HMAC over
 * the step counter and cuts digits from the digest. Failures travel up as nullopt, and only the
 * command handler turns them into a CommandError.
 */
#include "totp/totp.h"

#include <chrono>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tessary::totp {

namespace {

// 5-bit value of a Base32 character (already upper-cased), or -1.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool is_skipped(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == '='; }

}  // namespace

std::optional<std::vector<unsigned char>> decode_key(std::string_view secret) {
  std::vector<unsigned char> bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : secret) {
    if (is_skipped(c)) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int value = base32_value(c);
    if (value < 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::nullopt;
    }
    // At most 7 bits are pending before a character adds 5, so 12 bits are enough. Two characters
    // give 10 bits: one byte goes out and 2 bits stay. Fewer than 8 bits left at the end are
    // dropped.
    buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xFFFu;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFFu));
    }
  }
  buffer = 0;
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<Code> code_at(std::string_view secret, std::int64_t unix_seconds) {
  if (unix_seconds < 0) return std::nullopt;
  auto key = decode_key(secret);
  if (!key) return std::nullopt;

  const auto seconds = static_cast<std::uint64_t>(unix_seconds);
  std::uint64_t counter = seconds / kPeriodSeconds;
  unsigned char message[8];
  // The counter goes in big-endian, lowest byte last: 59 seconds gives counter 1, so only
  // message[7] is non-zero.
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xFFu);
    counter >>= 8;
  }

  // HMAC itself hashes keys longer than the SHA-1 block first.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const bool ok = HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message, sizeof message, digest,
                       &digest_len) != nullptr;
  // Wiped before the result is checked, so a failed HMAC clears the key too.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok || digest_len < 20) return std::nullopt;

  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 required
  // above. Masking with 0x7F keeps the value to 31 bits.
  const unsigned offset = digest[digest_len - 1] & 0x0Fu;
  const std::uint32_t value = (static_cast<std::uint32_t>(digest[offset] & 0x7Fu) << 24) |
                              (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                              (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                              static_cast<std::uint32_t>(digest[offset + 3]);
  OPENSSL_cleanse(digest, sizeof digest);

  std::string code = std::to_string(value % 1000000u);
  // The remainder has at most six digits, so the subtraction cannot wrap; 42 becomes "000042".
  code.insert(0, kDigits - code.size(), '0');
  // At second 59 this leaves 1; at 60 a new step starts with 30.
  return Code{std::move(code), kPeriodSeconds - static_cast<std::uint32_t>(seconds % kPeriodSeconds)};
}

std::optional<Code> code_now(std::string_view secret) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds down, so a clock just before 1970 gives -1 and is refused, where truncation would
  // give 0.
  return code_at(secret, std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

}  // namespace tessary::totp

namespace tessary {

Json cmd_generate_totp(const Args& args, HostContext&) {
  auto code = totp::code_now(args.text("secret"));
  if (!code) throw CommandError(std::string(totp::kInvalidKeyError));
  return code->code;
}

}  // namespace tessary
