/*
 * Keeps one row per bucket with the start of its window and its hits. Callers ask whether a bucket
 * is blocked, record a hit themselves, and may clear it; asking changes nothing.
 */
#include "rate_limits.h"

namespace tessary::server {

std::int64_t rate_blocked_for(Database& db, std::string_view bucket, RateRule rule, std::int64_t now_ms) {
  const SqlResult r = db.exec("SELECT window_start, hits FROM rate_limits WHERE bucket = $1", {bucket});
  if (r.empty()) return 0;
  const std::int64_t window_end = r.integer(0, 0) + rule.window_ms;
  // An expired window counts as open even though its row remains. With a limit of 10, nine hits
  // pass and the tenth blocks until the window ends.
  if (window_end <= now_ms || r.integer(0, 1) < rule.limit) return 0;
  return window_end - now_ms;
}

void rate_hit(Database& db, std::string_view bucket, RateRule rule, std::int64_t now_ms) {
  // One statement: concurrent hits from several instances all count. An expired
  // window starts again at this hit.
  db.exec(
      "INSERT INTO rate_limits (bucket, window_start, hits) VALUES ($1, $2, 1) "
      "ON CONFLICT (bucket) DO UPDATE SET "
      "hits = CASE WHEN rate_limits.window_start <= $3 THEN 1 ELSE rate_limits.hits + 1 END, "
      "window_start = CASE WHEN rate_limits.window_start <= $3 THEN $2 ELSE rate_limits.window_start END",
      {bucket, now_ms, now_ms - rule.window_ms});
}

void rate_clear(Database& db, std::string_view bucket) {
  db.exec("DELETE FROM rate_limits WHERE bucket = $1", {bucket});
}

}  // namespace tessary::server
