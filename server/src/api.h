#pragma once
// The server's request handling, free of any socket: the HTTP layer turns each
// request into a Request, and handle_request answers it through the route table.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credentials.h"
#include "db.h"

namespace tessary::server {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string_view method;
  std::string_view path;
  std::string_view body;
  std::string peer_address;  // the connection's address
  Fields headers;            // names in lower case
  Fields query;

  std::string_view header(std::string_view lower_name) const;
  std::string_view query_value(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  Fields headers;
  // The access log leaves out the client's address (the install ping keeps none).
  bool anonymous = false;
};

struct Settings {
  bool registration_open = true;
  HashCost hash_cost = HashCost::moderate;
  std::int64_t token_ttl_ms = 30LL * 24 * 3600 * 1000;
  // Failed logins allowed per window, per account and per client address.
  std::int64_t login_failures_per_account = 10;
  std::int64_t login_failures_per_address = 30;
  std::int64_t registrations_per_address = 20;
  std::int64_t rate_window_ms = 15LL * 60 * 1000;
  // Behind a reverse proxy the client address is the last X-Forwarded-For entry.
  bool trust_proxy = false;
  // The update feed the operator publishes (read at each request); empty: none.
  std::filesystem::path update_feed_file;
};

struct App {
  Settings settings;
  Database& db;
  std::function<std::int64_t()> now_ms;  // wall clock in milliseconds since the epoch
};

std::int64_t system_now_ms();

Response handle_request(App& app, const Request& request);

// Reply bodies: {"success":true,"data":…} and {"success":false,"message":…}.
Response reply_data(Json data, int status = 200);
Response reply_error(int status, std::string_view message);

}  // namespace tessary::server
