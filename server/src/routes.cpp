// The route table and what every request goes through: CORS, authorisation and
// turning failures into JSON answers.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "api.h"
#include "log.h"
#include "messages.h"
#include "release_api.h"
#include "vault_api.h"

namespace tessary::server {

namespace {

// Decides whether a token is resolved before the handler runs; handlers open to anyone receive
// account id 0.
enum class Access { anyone, account };
using Handler = Response (*)(App&, const Request&, std::int64_t account_id);

// One method at one path. The same path may appear in several rows, as the profile and backup
// paths do, one for each method.
struct Route {
  std::string_view method;
  std::string_view path;
  Access access;
  Handler handler;
  // The access log leaves out the client's address.
  bool anonymous = false;
};

// Every path the server answers; a new endpoint is one more line.
constexpr Route kRoutes[] = {
    {"GET", "/api/v1/vault/health", Access::anyone, vault_api::health},
    {"POST", "/api/v1/vault/auth/register", Access::anyone, vault_api::register_account},
    {"POST", "/api/v1/vault/auth/login", Access::anyone, vault_api::login},
    {"GET", "/api/v1/vault/auth/profile", Access::account, vault_api::get_profile},
    {"POST", "/api/v1/vault/auth/profile", Access::account, vault_api::save_profile},
    {"POST", "/api/v1/vault/auth/password", Access::account, vault_api::change_password},
    {"GET", "/api/v1/vault/backup", Access::account, vault_api::get_backup},
    {"POST", "/api/v1/vault/backup", Access::account, vault_api::store_backup},
    {"POST", "/api/v1/vault/telemetry/ping", Access::anyone, release_api::install_ping, true},
    {"GET", "/downloads/tessary/latest.json", Access::anyone, release_api::update_feed},
};

// Clients send the token in a header, never a cookie, so any origin may call:
// the page runs under the desktop host's own origin.
void add_cors(Response& res) {
  // Headers are appended to what the handler set, so these names would appear twice if a handler
  // also added them.
  res.headers.emplace_back("Access-Control-Allow-Origin", "*");
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// Joins the methods in table order: the backup path gives "GET, POST". An unknown path gives an
// empty string.
std::string methods_at(std::string_view path) {
  std::string allow;
  for (const Route& r : kRoutes) {
    if (r.path != path) continue;
    if (!allow.empty()) allow += ", ";
    allow += r.method;
  }
  return allow;
}

// Answers a view into the request's header, or an empty view when the scheme is missing or
// different. The token itself is not checked here.
std::string_view bearer_token(const Request& request) {
  std::string_view value = request.header("authorization");
  constexpr std::string_view scheme = "bearer ";
  // A header no longer than the scheme holds no token, and this check also keeps the loop below
  // within bounds.
  if (value.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // Only the header's side is lowered, so the scheme constant must stay in lower case. The cast
    // is needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return {};
  }
  value.remove_prefix(scheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

// Looks at the path alone, so a request with the wrong method or a failing handler is marked as
// well.
bool is_anonymous_path(std::string_view path) {
  for (const Route& r : kRoutes) {
    if (r.path == path && r.anonymous) return true;
  }
  return false;
}

// Tells an unknown path (404) from a known path with the wrong method (405), and resolves the
// token before calling the handler. Exceptions are left to the caller.
Response route(App& app, const Request& request) {
  const Route* match = nullptr;
  bool path_known = false;
  for (const Route& r : kRoutes) {
    if (r.path != request.path) continue;
    path_known = true;
    if (r.method == request.method) match = &r;
  }
  if (!path_known) return reply_error(404, msg::kNotFound);
  if (!match) {
    const std::string allow = methods_at(request.path);
    // A browser's preflight is answered before any token check, since it arrives without the
    // Authorization header. An OPTIONS request to an unknown path has already received its 404.
    if (request.method == "OPTIONS") {
      Response res{.status = 204, .content_type = {}};
      res.headers = {{"Access-Control-Allow-Methods", allow + ", OPTIONS"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                     {"Access-Control-Max-Age", "600"}};
      return res;
    }
    Response res = reply_error(405, msg::kMethodNotAllowed);
    res.headers.emplace_back("Allow", allow + ", OPTIONS");
    return res;
  }
  std::int64_t account_id = 0;
  if (match->access == Access::account) {
    account_id = vault_api::account_of_token(app, bearer_token(request));
    // Zero is the "no account" answer of the token lookup, so a missing, malformed and expired
    // token all end in the same 401.
    if (account_id == 0) return reply_error(401, msg::kAuthExpired);
  }
  return match->handler(app, request, account_id);
}

}  // namespace

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The comparison is exact: names must already be stored in lower case and be asked for that way.
// The first match wins, and the view lives as long as the request.
std::string_view Request::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

std::string_view Request::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

// Wraps the data in the success envelope; error replies carry a message in place of data.
Response reply_data(Json data, int status) {
  Response res;
  res.status = status;
  res.body = Json{{"success", true}, {"data", std::move(data)}}.dump();
  return res;
}

Response reply_error(int status, std::string_view message) {
  Response res;
  res.status = status;
  res.body = Json{{"success", false}, {"message", message}}.dump();
  return res;
}

// The outermost step for a request. DatabaseError has to be caught first, because the general
// handler after it would otherwise turn a 503 into a 500. Details go to the log, while the client
// gets a fixed message.
Response handle_request(App& app, const Request& request) {
  Response res;
  try {
    res = route(app, request);
  } catch (const DatabaseError& e) {
    log_event("error", "database_failure", {{"path", request.path}, {"detail", e.what()}});
    res = reply_error(503, msg::kUnavailable);
  } catch (const std::exception& e) {
    log_event("error", "handler_failure", {{"path", request.path}, {"detail", e.what()}});
    res = reply_error(500, msg::kInternal);
  }
  // Runs after the catch blocks so that error replies carry the headers too; without them a
  // browser page could not read the failure.
  add_cors(res);
  res.anonymous = is_anonymous_path(request.path);
  return res;
}

}  // namespace tessary::server
