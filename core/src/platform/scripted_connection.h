/*
 * Plays the script from front to back: receive() takes steps off the queue, while send() gathers
 * the bytes in one string and counts its calls. A chunk leaves the queue only when it is used up,
 * so it can serve several reads.
 */
#pragma once
// A connection for tests: the peer's side is a script of chunks, closes and
// time-outs; what the server sends is recorded. Nothing waits.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <variant>

#include "platform/loopback_server.h"

namespace tessary::platform {

class ScriptedConnection final : public StreamConnection {
 public:
  struct Timeout {};
  struct Close {};
  using Step = std::variant<std::string, Timeout, Close>;

  explicit ScriptedConnection(std::deque<Step> script) : script_(std::move(script)) {}

  std::optional<std::size_t> receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    timeouts_asked.push_back(timeout);
    // A script that has run out looks like a closed peer: 0 bytes, where a time-out gives nullopt.
    if (script_.empty()) return std::size_t{0};
    Step& step = script_.front();
    if (std::holds_alternative<Timeout>(step)) {
      script_.pop_front();
      return std::nullopt;
    }
    // Close stays at the front, so later calls return 0 too and steps behind it are never reached.
    if (std::holds_alternative<Close>(step)) return std::size_t{0};
    std::string& chunk = std::get<std::string>(step);
    const std::size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    // The rest waits for the next call: "abcdef" read with size 4 gives "abcd", then "ef".
    chunk.erase(0, n);
    if (chunk.empty()) script_.pop_front();
    return n;
  }

  bool send(std::string_view bytes) override {
    sent.append(bytes);
    ++sends;
    return true;
  }

  std::string sent;
  int sends = 0;
  std::deque<std::chrono::milliseconds> timeouts_asked;

 private:
  std::deque<Step> script_;
};

}  // namespace tessary::platform
