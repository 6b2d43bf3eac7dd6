#pragma once
// Time-based one-time codes (RFC 6238: HMAC-SHA1, 30-second step, six digits).
// The routine takes the time as an argument so callers own the clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"

namespace tessary::totp {

inline constexpr std::uint32_t kPeriodSeconds = 30;
inline constexpr std::uint32_t kDigits = 6;
inline constexpr std::string_view kInvalidKeyError = "无效的 TOTP 密钥";

struct Code {
  std::string code;        // six digits, zero-padded
  std::uint32_t remaining;  // 1..30 seconds left in the current step
  std::uint32_t period = kPeriodSeconds;
  std::uint32_t digits = kDigits;
};

// Base32 key to bytes. Tab, line breaks, spaces, "-" and "=" are skipped anywhere,
// letters may be lower case; any other character outside the alphabet, or a key
// that yields no bytes, gives nothing.
std::optional<std::vector<unsigned char>> decode_key(std::string_view secret);

// The code for a key at a Unix time; nothing for an invalid key or a time before 1970.
std::optional<Code> code_at(std::string_view secret, std::int64_t unix_seconds);

// The same at the system clock's current time.
std::optional<Code> code_now(std::string_view secret);

}  // namespace tessary::totp

namespace tessary {
Json cmd_generate_totp(const Args& args, HostContext&);
}  // namespace tessary
