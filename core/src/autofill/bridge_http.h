#pragma once
// The extension bridge's HTTP side: reading one bounded request from a
// connection, deciding whether its client may use the bridge, and answering it.
// One request per connection, no keep-alive.
//
//   GET  /api/tq-bridge/poll?extVer=V   the live hand-offs
//   POST /api/tq-bridge/ack             {"id": "..."} or {"ids": [...]}: removes them
//   GET  /api/tq-bridge/status, /health {"ok":true,"desktopVersion":"..."}
//   OPTIONS any path                    204, the CORS answer for extension origins
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loopback_server.h"

namespace tessary::autofill {

inline constexpr std::uint16_t kBridgePort = 37892;
inline constexpr std::size_t kReadChunkBytes = 2048;
inline constexpr std::size_t kRequestLimitBytes = 65535;  // reading stops beyond this
inline constexpr std::size_t kBodyCapBytes = 65536;       // Content-Length is capped here
inline constexpr std::size_t kMaxHeaderLines = 100;
inline constexpr std::chrono::milliseconds kReceiveTimeout{1500};
inline constexpr std::chrono::milliseconds kRequestDeadline{3000};  // a trickling client is cut off

struct HttpRequest {
  std::string method, target, path, query;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
};

// Collects a request from chunks as they arrive.
class RequestReader {
 public:
  enum class State { NeedMore, Complete, Dropped };
  State feed(std::string_view chunk);
  // The peer closed, a receive failed or the time ran out.
  State finish();
  // The parsed request once Complete.
  HttpRequest take();

 private:
  State parse_headers(std::size_t end);
  std::string buffer_;
  std::size_t body_start_ = 0, body_length_ = 0;
  bool headers_done_ = false;
  bool too_many_headers_ = false;
  HttpRequest request_;
};

// Who sent a request, as far as the bridge can tell. The one place that decides
// whether a client is trusted (pairing would be checked here too).
enum class Client {
  Refused,    // a web page, a rebinding attack, or a bad Host: never sees a hand-off
  Extension,  // an extension origin: answered with CORS for that origin
  Native,     // no Origin and not from a page's subresource: a local program
};
Client classify_client(const HttpRequest& request, std::uint16_t port);

// The whole answer (header block and body) to one request; now_ms is the clock.
std::string answer_request(const HttpRequest& request, std::uint16_t port, std::uint64_t now_ms);

// Reads one request from a connection and answers it; drops the connection
// without an answer when no complete header block arrives.
void serve_bridge_connection(platform::StreamConnection& connection, std::uint16_t port);

// JSON text of a string, appended to out without intermediate copies (the text
// may be a password). False when the text is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

}  // namespace tessary::autofill
