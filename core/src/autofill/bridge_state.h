#pragma once
// The extension bridge's process-wide record, behind its one lock: the hand-offs
// waiting for the browser extension, when the extension last made contact and
// which version it runs, and the deadline until which the extension keeps its
// own on-page prompt hidden (auto-type raises it so the prompt does not pop up
// while keys are typed). Times are ms since 1970-01-01 UTC, passed in by callers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::autofill {

inline constexpr std::uint64_t kHandoffLifetimeMs = 60000;
inline constexpr std::uint64_t kOnlineWindowMs = 8000;
inline constexpr std::size_t kMaxHandoffs = 16;
inline constexpr std::string_view kModeFillActiveTab = "fill_active_tab";
inline constexpr std::string_view kModeLaunch = "launch";
inline constexpr const char* kPoisonedBridgeLock = "poisoned lock: another task failed inside";

// A credential waiting for the extension. Destroying it wipes its secrets.
struct Handoff {
  std::string id, url, host, username, password, totp, mode;
  bool auto_submit = true;
  std::uint64_t expires_ms = 0;

  Handoff() = default;
  Handoff(const Handoff&) = default;
  Handoff& operator=(const Handoff&) = delete;
  ~Handoff();
};

// Queues a hand-off (its id and expiry are set here) and returns its id. A new
// "fill_active_tab" replaces the pending one; a new hand-off for a site replaces
// the pending one of the same mode for that site. Throws CommandError when the
// lock is poisoned.
std::string queue_handoff(const Handoff& handoff, std::uint64_t now_ms, std::uint32_t random);

struct PollAnswer {
  std::vector<Handoff> handoffs;  // live ones, oldest first
  std::optional<std::uint64_t> suppress_floating_until_ms;
};
// A poll: records the contact and the version (own_version when none was ever
// reported) and returns the live hand-offs. A poisoned lock answers nothing.
PollAnswer record_poll(std::string_view reported_version, std::string_view own_version, std::uint64_t now_ms);

// An acknowledgement: records the contact, removes the named hand-offs at once.
void acknowledge_handoffs(const std::vector<std::string>& ids, std::uint64_t now_ms);

// Removes (and wipes) every hand-off that has expired; returns when the next one
// expires, if any is left.
std::optional<std::uint64_t> prune_handoffs(std::uint64_t now_ms);

struct BridgeStatus {
  bool online = false;
  std::string version;
};
BridgeStatus bridge_status(std::uint64_t now_ms);

// Moves the deadline to until_ms unless it is already later.
void raise_floating_suppression(std::uint64_t until_ms);
std::uint64_t floating_suppression_deadline();

// Tests: back to the state of a fresh process; poison the lock.
void reset_bridge_state();
void poison_bridge_state_for_tests();

}  // namespace tessary::autofill
