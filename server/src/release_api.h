#pragma once
// What the desktop app asks besides sync: the update feed the operator publishes
// and the anonymous daily install ping, counted per day, version and platform.
#include <cstdint>

#include "api.h"

namespace tessary::server::release_api {

// The feed file as the operator placed it (Settings::update_feed_file).
Response update_feed(App& app, const Request& request, std::int64_t account_id);
// Counts one install per UTC day and version; keeps no address and no user agent.
Response install_ping(App& app, const Request& request, std::int64_t account_id);

// The server's UTC day of a time in milliseconds, "YYYY-MM-DD".
std::string utc_day(std::int64_t ms);

}  // namespace tessary::server::release_api
