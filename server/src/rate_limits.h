#pragma once
// Fixed-window counters kept in the database, so several server instances
// behind one load balancer share them.
#include <cstdint>
#include <string_view>

#include "db.h"

namespace tessary::server {

struct RateRule {
  std::int64_t limit;      // hits allowed per window
  std::int64_t window_ms;
};

// Milliseconds until the bucket accepts hits again; 0 while it does.
std::int64_t rate_blocked_for(Database& db, std::string_view bucket, RateRule rule, std::int64_t now_ms);
void rate_hit(Database& db, std::string_view bucket, RateRule rule, std::int64_t now_ms);
void rate_clear(Database& db, std::string_view bucket);

}  // namespace tessary::server
