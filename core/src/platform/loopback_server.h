#pragma once
// A TCP listener on the IPv4 loopback address: one thread accepts, each
// accepted connection is handed to its own short-lived thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary::platform {

// One accepted connection, closed when destroyed.
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;
  // Up to size bytes: their count, 0 when the peer has closed, nothing on an
  // error or when no byte came within the timeout.
  virtual std::optional<std::size_t> receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) = 0;
  // Writes all bytes; false when the peer is gone.
  virtual bool send(std::string_view bytes) = 0;
};

struct ListenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LoopbackServerOptions {
  std::uint16_t port = 0;            // 0: any free port
  std::size_t max_connections = 32;  // connections beyond this are closed at once
  // Runs on the connection's own thread.
  std::function<void(StreamConnection&)> serve;
  // Runs on the accepting thread when nothing arrived for a while; returns how
  // long to wait before the next call.
  std::function<std::chrono::milliseconds()> idle;
};

class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;  // stops accepting and waits for open connections
  virtual std::uint16_t port() const = 0;
};

// Binds and listens before returning; throws ListenError when the port is taken.
std::unique_ptr<LoopbackServer> start_loopback_server(LoopbackServerOptions options);

}  // namespace tessary::platform
