/*
 * Sets up a cpp-httplib server and carries requests between it and the server's own Request and
 * Response types. make_http_server() fixes the limits, the worker pool and the fallback error
 * bodies; serve_plugin_centre() can add a static folder, and mount() registers the catch-all
 * routes. For each request the lambda in mount() converts it, calls the handler, moves the answer
 * back and can log it. Static files win over the catch-all, because the library looks in mounted
 * folders before its GET routes. The handler runs on several worker threads at once, so it must be
 * thread-safe.
 */
#include "http_server.h"

#include <chrono>
#include <stdexcept>

#include "log.h"
#include "messages.h"

namespace tessary::server {

namespace {

constexpr std::size_t kKeepAliveRequests = 1000;
// Each open connection holds a worker thread: idle ones are let go soon.
constexpr time_t kKeepAliveSeconds = 5;
// Used for writes as well; it limits each wait on the socket, not the whole request, so a slow but
// steady upload can take longer.
constexpr time_t kReadTimeoutSeconds = 30;

// method, path and body stay views into req, so the result must not outlive it; the address,
// headers and query are copies. A header sent twice gives two entries.
Request to_request(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  r.peer_address = req.remote_addr;
  r.headers.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace_back(std::move(lower), value);
  }
  for (const auto& [name, value] : req.params) r.query.emplace_back(name, value);
  return r;
}

// A status without its own case, such as 414, gets the internal-error text.
std::string_view message_for_status(int status) {
  switch (status) {
    case 404: return msg::kNotFound;
    case 405: return msg::kMethodNotAllowed;
    case 413: return msg::kTooLarge;
    case 400: return msg::kBadRequest;
    default: return msg::kInternal;
  }
}

}  // namespace

std::unique_ptr<httplib::Server> make_http_server(const HttpSettings& settings) {
  std::unique_ptr<httplib::Server> server;
  if (settings.tls_cert.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(settings.tls_cert.c_str(), settings.tls_key.c_str());
    if (!tls->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
    server = std::move(tls);
  }
  // Copied out because the library calls the factory when listening starts, after the caller's
  // settings may be gone; the library then owns the pool.
  const std::size_t threads = settings.threads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_payload_max_length(settings.max_upload_bytes);
  server->set_keep_alive_max_count(kKeepAliveRequests);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_read_timeout(kReadTimeoutSeconds);
  server->set_write_timeout(kReadTimeoutSeconds);
  // Headers and body leave in separate writes; without this Nagle's algorithm holds answers back.
  server->set_tcp_nodelay(true);
  // Failures the library answers itself (a body over the limit, a malformed request) get
  // the same JSON body as the server's own; bodies already written stay.
  server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // The library also runs this for error statuses set through mount(), so an answer that has its
    // own body must pass untouched.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(Json{{"success", false}, {"message", message_for_status(res.status)}}.dump(),
                    "application/json; charset=utf-8");
    res.set_header("Access-Control-Allow-Origin", "*");
    return httplib::Server::HandlerResponse::Handled;
  }));
  return server;
}

bool serve_plugin_centre(httplib::Server& server, const std::filesystem::path& dir) {
  if (!server.set_mount_point("/tessary-plugins", dir.string())) return false;
  server.set_file_extension_and_mimetype_mapping("json", "application/json; charset=utf-8");
  server.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
  // The desktop page fetches these from its own origin.
  server.set_file_request_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    // no-cache lets a browser keep its copy but makes it ask again before using it, so a replaced
    // file is noticed.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  return true;
}

void mount(httplib::Server& server, RequestHandler handler, bool access_log) {
  auto serve = [handler = std::move(handler), access_log](const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    Response answer = handler(to_request(req));
    const bool anonymous = answer.anonymous;
    res.status = answer.status;
    for (auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.content_type.empty()) res.set_header("Content-Type", answer.content_type);
    res.body = std::move(answer.body);
    if (access_log) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      // Cuts the time to two decimals: 12.3456 ms becomes 1234 and is logged as 12.34.
      nlohmann::ordered_json fields{{"method", req.method}, {"path", req.path}, {"status", res.status},
                  {"ms", static_cast<double>(static_cast<long>(ms * 100)) / 100}};
      if (!anonymous) fields["client"] = req.remote_addr;
      log_event("info", "request", std::move(fields));
    }
  };
  // Matches every path, which leaves unknown ones to the handler; the library sends HEAD through
  // the GET route.
  const std::string any = ".*";
  server.Get(any, serve);
  server.Post(any, serve);
  server.Put(any, serve);
  server.Patch(any, serve);
  server.Delete(any, serve);
  server.Options(any, serve);
}

}  // namespace tessary::server
