#pragma once
// The extension bridge: the page queues credential hand-offs for the companion
// browser extension, which fetches them from a loopback HTTP server
// (autofill/bridge_http.h) and acknowledges them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace tessary::autofill {

// The host name a hand-off is filed under: no scheme, user, port, path or "www.".
std::string handoff_host(std::string_view url);

// The one-time code sent with a hand-off: a code as given (4–8 digits), else
// the current code of a key or "otpauth://" address, else empty.
std::string handoff_code(std::string_view totp, std::int64_t unix_seconds);

// The port the bridge listens on: TESSARY_BRIDGE_PORT when it names one (0 for
// any free port), else the usual one. Nothing for a value that is not a port.
std::optional<std::uint16_t> bridge_port_from(const char* env_value);

// Starts the listener once per process. Returns the port it listens on, or
// nothing when the port is taken (the host then runs without a bridge).
std::optional<std::uint16_t> start_extension_bridge();

Json cmd_dispatch_extension_handoff(const Args& args, HostContext& host);
Json cmd_get_extension_bridge_status(const Args& args, HostContext& host);

}  // namespace tessary::autofill
