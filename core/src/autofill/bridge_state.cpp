#include "autofill/bridge_state.h"

#include <algorithm>
#include <mutex>

namespace tessary::autofill {

namespace {

struct BridgeState {
  std::mutex mutex;
  std::uint64_t suppress_floating_until_ms = 0;
};

BridgeState& bridge_state() {
  static BridgeState state;
  return state;
}

}  // namespace

void raise_floating_suppression(std::uint64_t until_ms) {
  BridgeState& state = bridge_state();
  std::lock_guard lock(state.mutex);
  state.suppress_floating_until_ms = std::max(state.suppress_floating_until_ms, until_ms);
}

std::uint64_t floating_suppression_deadline() {
  BridgeState& state = bridge_state();
  std::lock_guard lock(state.mutex);
  return state.suppress_floating_until_ms;
}

}  // namespace tessary::autofill
