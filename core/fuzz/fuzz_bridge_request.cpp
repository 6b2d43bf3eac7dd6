// libFuzzer target for the extension bridge's request handling: any bytes, cut
// into chunks as a connection would deliver them, read and answered against a
// queue holding one hand-off. Checks that every answer is a well-formed HTTP/1.1
// response with a matching Content-Length and a JSON body, and that a request
// the bridge refuses never carries the queued password back.
//
// Input: byte 0 sets the chunk size, the rest is the request as sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "autofill/bridge_http.h"
#include "autofill/bridge_state.h"

namespace {

using namespace tessary::autofill;

constexpr std::uint16_t kPort = 37892;
constexpr std::uint64_t kNow = 1'718'000'000'000;
constexpr std::string_view kSecret = "FUZZ-SECRET-7f3a";

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  reset_bridge_state();
  Handoff handoff;
  handoff.url = "https://a.com";
  handoff.host = "a.com";
  handoff.mode = "launch";
  handoff.password = kSecret;
  queue_handoff(handoff, kNow, 1);

  RequestReader reader;
  RequestReader::State state = RequestReader::State::NeedMore;
  for (std::size_t at = 0; at < input.size() && state == RequestReader::State::NeedMore; at += chunk)
    state = reader.feed(input.substr(at, chunk));
  if (state == RequestReader::State::NeedMore) state = reader.finish();
  if (state != RequestReader::State::Complete) return 0;

  const HttpRequest request = reader.take();
  check(request.body.size() <= kBodyCapBytes);
  check(request.headers.size() <= kMaxHeaderLines);
  const Client client = classify_client(request, kPort);
  const std::string answer = answer_request(request, kPort, kNow + 1);

  check(answer.starts_with("HTTP/1.1 "));
  const std::size_t end = answer.find("\r\n\r\n");
  check(end != std::string::npos);
  const std::string head = answer.substr(0, end + 4);
  const std::string body = answer.substr(end + 4);
  check(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos);
  check(head.ends_with("\r\nConnection: close\r\n\r\n"));
  check(head.find("Access-Control-Allow-Origin: *") == std::string::npos);
  // Every header line is one line: nothing from the request broke out of the origin echo.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = head.find('\n', at)) != std::string::npos; ++at) {
    check(at > 0 && head[at - 1] == '\r');
    ++lines;
  }
  check(lines <= 10);
  if (!body.empty()) check(!nlohmann::json::parse(body, nullptr, false).is_discarded());
  if (client == Client::Refused) {
    check(answer.starts_with("HTTP/1.1 403 Forbidden\r\n"));
    check(answer.find(kSecret) == std::string::npos);
    check(head.find("Access-Control-") == std::string::npos);
  }
  return 0;
}
