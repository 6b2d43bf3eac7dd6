#pragma once
// Pairing between the app and a browser extension. An extension asks to pair
// with its P-256 public key; the host answers with its own, and both derive a
// shared key (ECDH, then HMAC-SHA256 over the two public keys) and a six-digit
// code from the two keys. The app shows the code, the extension shows it too;
// the user confirms in the app only when they match. From then on every poll
// and acknowledgement carries
//   X-Tq-Client: <client id>
//   X-Tq-Time: <ms since 1970>
//   X-Tq-Signature: hex HMAC-SHA256(key, METHOD "\n" target "\n" time "\n" body)
// and is refused unless the signature checks, the time lies within 30 s of
// the host's clock and the signature was not seen before.
// Paired browsers are kept in the data folder ("browser_pairings.json", user-
// only access); pending requests live in memory for five minutes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"

namespace tessary::autofill {

struct HttpRequest;

inline constexpr std::string_view kPairingsFile = "browser_pairings.json";
inline constexpr std::uint64_t kPairingRequestLifetimeMs = 5 * 60 * 1000;
inline constexpr std::uint64_t kSignatureWindowMs = 30000;
inline constexpr std::size_t kMaxPendingPairings = 4;
inline constexpr std::size_t kMaxPairedBrowsers = 32;

// POST /api/tq-bridge/pair {"publicKey": base64 of the 65-byte point, "name": text}
// → the JSON answer {"ok":true,"pairingId":...,"publicKey":...}, or nothing
// for a request that is not one (the caller answers 400).
std::optional<std::string> begin_pairing(std::string_view body, std::string_view origin, std::uint64_t now_ms);

// GET /api/tq-bridge/pair?id=... → {"ok":true,"state":"pending"|"confirmed"|"refused"|"unknown"}
// ("clientId" added once confirmed).
std::string pairing_state(std::string_view query, std::uint64_t now_ms);

// Whether a poll or acknowledgement comes from a paired browser; records when
// it was last seen.
bool authenticate_request(const HttpRequest& request, std::uint64_t now_ms);

// The six-digit code both sides show for a pair of public keys (raw points).
std::string pairing_code(std::string_view extension_key, std::string_view host_key);

// Where paired browsers are kept; until it is named they live in memory only.
void use_pairings_file(const std::filesystem::path& file);

// {"pending":[{id,name,code,requestedAt}],"paired":[{id,name,pairedAt,lastSeenAt}]}
Json list_pairings();
// Confirms or refuses a pending request; CommandError when it is gone or cannot be kept.
void confirm_pairing(const std::string& id, bool accept);
// False when no such browser is paired; CommandError when the file cannot be written.
bool remove_pairing(const std::string& id);

// Host commands (bridge_pairing_commands.cpp): the list for the app's settings
// and its confirmation dialog, confirming or refusing a request, removing a
// paired browser. They keep the pairings in the data folder.
Json cmd_list_browser_pairings(const Args& args, HostContext& host);
Json cmd_confirm_browser_pairing(const Args& args, HostContext& host);
Json cmd_remove_browser_pairing(const Args& args, HostContext& host);

// Tests: forget everything held in memory (the file is read again on next use);
// a browser paired with a known key, in memory only; the headers that sign a request.
void reset_pairing_state();
void pair_browser_for_tests(std::string id, std::string key);
std::string signature_headers_for_tests(std::string_view client, std::string_view key, std::string_view method,
                                        std::string_view target, std::string_view body, std::uint64_t time_ms);

}  // namespace tessary::autofill
