#pragma once
// Secrets made at start-up (the test host's token, the window bridge's key):
// `bytes` random bytes from OpenSSL as lower-case hex.
#include <cstddef>
#include <string>

namespace tessary {

std::string random_token(std::size_t bytes = 24);

}  // namespace tessary
