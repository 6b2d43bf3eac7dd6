#pragma once
// cpp-httplib under the request handling: one catch-all handler per method that
// hands every request to handle_request, with access logs and JSON error bodies.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "api.h"

namespace tessary::server {

struct HttpSettings {
  std::string tls_cert, tls_key;  // both empty: plain HTTP
  std::size_t max_upload_bytes = 32u << 20;
  std::size_t threads = 64;
};

// A configured server (HTTPS when a certificate is given); throws std::runtime_error
// when the certificate or key cannot be loaded.
std::unique_ptr<httplib::Server> make_http_server(const HttpSettings& settings);

// Serves the plug-in centre's files read-only under /tessary-plugins/ (the library
// refuses paths that leave the folder). Answers false when dir is not a folder.
bool serve_plugin_centre(httplib::Server& server, const std::filesystem::path& dir);

using RequestHandler = std::function<Response(const Request&)>;

// Sends every request, whatever its method and path, to `handler`; logs each one.
void mount(httplib::Server& server, RequestHandler handler, bool access_log = true);

}  // namespace tessary::server
