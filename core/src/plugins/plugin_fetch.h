#pragma once
// Downloads of plug-in files from the plug-in centre on the page's behalf, for
// when the page's own request fails. Only addresses under the centre are fetched.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace tessary::plugins {

// The official server's address: TESSARY_OFFICIAL_SYNC_BASE from the environment
// (tests point it at a local server), else the build's setting.
std::string official_server_base();
// "<official server>/tessary-plugins/", with the final slash.
std::string plugin_centre_base();

struct FetchLimits {
  std::size_t max_bytes = 32u * 1024 * 1024;  // the all-plug-ins pack carries the PDF runtime
  std::chrono::seconds total_time{30};
  std::chrono::seconds connect_time{10};
  long max_redirects = 3;
};

// Checks the address against the centre and the character rules, then fetches
// it. Throws CommandError with the user's text on any failure.
std::string fetch_plugin_text(std::string_view url, const std::string& centre_base, const FetchLimits& limits);

Json cmd_fetch_remote_plugin_url(const Args& args, HostContext& host);

}  // namespace tessary::plugins
