#pragma once
// The extension bridge's process-wide record, behind its one lock. Auto-type
// raises the deadline until which the extension keeps its own on-page prompt
// hidden, so the prompt does not pop up while keys are typed.
#include <cstdint>

namespace tessary::autofill {

// Moves the deadline (ms since 1970-01-01 UTC) to until_ms unless it is already later.
void raise_floating_suppression(std::uint64_t until_ms);
std::uint64_t floating_suppression_deadline();

}  // namespace tessary::autofill
