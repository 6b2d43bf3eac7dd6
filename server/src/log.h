#pragma once
// Structured logs: one JSON object per line on standard output. Never given a
// password, token or backup content.
#include <nlohmann/json.hpp>

#include <string_view>

namespace tessary::server {

void log_event(std::string_view level, std::string_view event, nlohmann::ordered_json fields = nlohmann::ordered_json::object());

// ISO 8601 UTC with milliseconds.
std::string iso_time(std::int64_t ms_since_epoch);

}  // namespace tessary::server
