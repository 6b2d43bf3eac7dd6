#pragma once

#include <chrono>
#include <cstdint>

namespace tessary::autofill {

// Milliseconds since the Unix epoch: the clock of hand-offs, pairings and typing deadlines.
inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace tessary::autofill
