/*
 * Keeps credential hand-offs in memory between the code that queues them and the extension that
 * polls for them, next to the contact time, version and prompt deadline. The normal operations run
 * as a callback under one mutex and do nothing once an earlier exception has poisoned the record;
 * only the reset and the test hook lock it directly. A poll gives out copies and leaves live
 * entries queued, so a hand-off is delivered again until it is acknowledged, replaced, pushed out
 * by the cap or expired.
 */
#include "autofill/bridge_state.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/dispatcher.h"

namespace tessary::autofill {

namespace {

// The whole buffer, so bytes a shorter value left behind go too.
void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

struct BridgeState {
  std::mutex mutex;
  bool poisoned = false;
  std::string extension_version;
  // Owned one by one, so removing a record never moves its secrets around.
  std::vector<std::unique_ptr<Handoff>> handoffs;
  std::uint64_t last_contact_ms = 0;
  std::uint64_t suppress_floating_until_ms = 0;
  std::uint64_t next_sequence = 0;
};

BridgeState& bridge_state() {
  static BridgeState state;
  return state;
}

// Runs work(state) under the lock. A failure inside may have left the record
// half-changed, so it poisons the record. Returns false on a poisoned record.
template <typename Work>
bool under_bridge_lock(Work&& work) {
  BridgeState& state = bridge_state();
  // The mutex is not recursive, so work must not call another function here that takes the lock.
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return false;
  try {
    work(state);
  } catch (...) {
    state.poisoned = true;
    throw;
  }
  return true;
}

// The expiry moment itself is already too late: a hand-off queued at 1000 expires at 61000, is
// live at 60999 and gone at 61000.
bool live(const Handoff& h, std::uint64_t now_ms) { return now_ms < h.expires_ms; }

void remove_expired(BridgeState& state, std::uint64_t now_ms) {
  std::erase_if(state.handoffs, [&](const std::unique_ptr<Handoff>& h) { return !live(*h, now_ms); });
}

// A hand-off without a host replaces nothing in launch mode, since two empty hosts do not mean the
// same site.
bool replaces(const Handoff& fresh, const Handoff& old) {
  if (fresh.mode != old.mode) return false;
  if (fresh.mode == kModeFillActiveTab) return true;
  return !fresh.host.empty() && fresh.host == old.host;
}

std::string make_id(std::uint64_t sequence, std::uint64_t now_ms, std::uint32_t random) {
  // Eight hex digits hold any 32-bit value, and the ninth place is the terminator: sequence 3,
  // time 1000 and random 0xab give "tq_3_1000_000000ab".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", random);
  return "tq_" + std::to_string(sequence) + "_" + std::to_string(now_ms) + "_" + hex;
}

}  // namespace

Handoff::~Handoff() {
  wipe(username);
  wipe(password);
  wipe(totp);
}

std::string queue_handoff(const Handoff& handoff, std::uint64_t now_ms, std::uint32_t random) {
  // Copied before the lock is taken, so a failed allocation here throws without poisoning the
  // record.
  auto fresh = std::make_unique<Handoff>(handoff);
  fresh->expires_ms = now_ms + kHandoffLifetimeMs;
  std::string id;
  const bool usable = under_bridge_lock([&](BridgeState& state) {
    remove_expired(state, now_ms);
    std::erase_if(state.handoffs, [&](const std::unique_ptr<Handoff>& old) { return replaces(*fresh, *old); });
    fresh->id = make_id(state.next_sequence++, now_ms, random);
    // The id must be copied out before the push, which moves fresh away.
    id = fresh->id;
    state.handoffs.push_back(std::move(fresh));
    // With 16 already waiting, the new one makes 17 and the single oldest entry is dropped and
    // wiped.
    if (state.handoffs.size() > kMaxHandoffs)
      state.handoffs.erase(state.handoffs.begin(), state.handoffs.end() - static_cast<std::ptrdiff_t>(kMaxHandoffs));
  });
  if (!usable) throw CommandError(kPoisonedBridgeLock);
  return id;
}

PollAnswer record_poll(std::string_view reported_version, std::string_view own_version, std::uint64_t now_ms) {
  PollAnswer answer;
  under_bridge_lock([&](BridgeState& state) {
    state.last_contact_ms = now_ms;
    if (!reported_version.empty()) state.extension_version = reported_version;
    else if (state.extension_version.empty()) state.extension_version = own_version;
    remove_expired(state, now_ms);
    // Room for all entries up front keeps the vector from reallocating, which would copy every
    // secret again.
    answer.handoffs.reserve(state.handoffs.size());
    for (const auto& h : state.handoffs) answer.handoffs.push_back(*h);
    if (state.suppress_floating_until_ms > now_ms) answer.suppress_floating_until_ms = state.suppress_floating_until_ms;
  });
  return answer;
}

void acknowledge_handoffs(const std::vector<std::string>& ids, std::uint64_t now_ms) {
  under_bridge_lock([&](BridgeState& state) {
    state.last_contact_ms = now_ms;
    std::erase_if(state.handoffs, [&](const std::unique_ptr<Handoff>& h) {
      return std::find(ids.begin(), ids.end(), h->id) != ids.end();
    });
    remove_expired(state, now_ms);
  });
}

std::optional<std::uint64_t> prune_handoffs(std::uint64_t now_ms) {
  std::optional<std::uint64_t> next;
  under_bridge_lock([&](BridgeState& state) {
    remove_expired(state, now_ms);
    // Looks at every entry instead of the first: expiry follows the callers' clock, which may step
    // back, so queue order need not be expiry order.
    for (const auto& h : state.handoffs) next = std::min(next.value_or(h->expires_ms), h->expires_ms);
  });
  return next;
}

BridgeStatus bridge_status(std::uint64_t now_ms) {
  BridgeStatus status;
  under_bridge_lock([&](BridgeState& state) {
    // A contact time ahead of now counts as just made, which also keeps the unsigned subtraction
    // from wrapping. Contact at 10000 reads as online up to 17999; a stored 0 means no contact
    // yet.
    const std::uint64_t ago = now_ms > state.last_contact_ms ? now_ms - state.last_contact_ms : 0;
    status.online = state.last_contact_ms != 0 && ago < kOnlineWindowMs;
    status.version = state.extension_version;
  });
  return status;
}

void raise_floating_suppression(std::uint64_t until_ms) {
  under_bridge_lock([&](BridgeState& state) {
    state.suppress_floating_until_ms = std::max(state.suppress_floating_until_ms, until_ms);
  });
}

std::uint64_t floating_suppression_deadline() {
  std::uint64_t deadline = 0;
  under_bridge_lock([&](BridgeState& state) { deadline = state.suppress_floating_until_ms; });
  return deadline;
}

void reset_bridge_state() {
  BridgeState& state = bridge_state();
  // Locks directly because under_bridge_lock would turn a poisoned record away, and this is what
  // clears the flag.
  std::lock_guard lock(state.mutex);
  state.poisoned = false;
  state.extension_version.clear();
  state.handoffs.clear();
  state.last_contact_ms = 0;
  state.suppress_floating_until_ms = 0;
  state.next_sequence = 0;
}

void poison_bridge_state_for_tests() {
  BridgeState& state = bridge_state();
  std::lock_guard lock(state.mutex);
  state.poisoned = true;
}

}  // namespace tessary::autofill
