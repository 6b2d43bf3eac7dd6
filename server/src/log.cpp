/*
 * Writes each log event to standard output as one JSON line stamped with UTC time, under a lock
 * that keeps lines from different threads apart.
 */
#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "api.h"

namespace tessary::server {

// For example, 1500 gives 1970-01-01T00:00:01.500Z.
std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

void log_event(std::string_view level, std::string_view event, nlohmann::ordered_json fields) {
  nlohmann::ordered_json line{{"time", iso_time(system_now_ms())}, {"level", level}, {"event", event}};
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  // Invalid UTF-8, which a request path can contain, becomes a replacement character; the default
  // handler would throw here.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  static std::mutex out;
  std::lock_guard lock(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tessary::server
