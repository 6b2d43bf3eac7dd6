/*
 * Takes credentials from the page, turns them into a hand-off and queues it, and starts the
 * loopback server from which the extension collects it. The site address is reduced to a bare host
 * so that hand-offs for one site replace each other, and a one-time key is reduced to its current
 * code before queueing. The server serves connections and, when idle, calls the sweep that wipes
 * expired hand-offs. Starting is guarded by a mutex and may be repeated: a running server just
 * reports its port, while a failed start is tried afresh.
 */
#include "autofill/extension_bridge.h"

#include <glib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "autofill/autotype.h"
#include "autofill/bridge_http.h"
#include "autofill/bridge_pairing.h"
#include "autofill/bridge_state.h"
#include "autofill/clock.h"
#include "platform/loopback_server.h"
#include "store/data_dir.h"
#include "store/file_io.h"
#include "totp/totp.h"

namespace tessary::autofill {

namespace {

constexpr const char* kPortVariable = "TESSARY_BRIDGE_PORT";
// The accepting thread wakes at least this often to wipe expired hand-offs.
constexpr std::chrono::milliseconds kSweepInterval{1000};

// Throws when OpenSSL cannot supply random bytes. The hand-off command calls it before the queue
// is touched, so pending hand-offs stay as they were.
std::uint32_t random32() {
  std::uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) throw CommandError("系统随机数源不可用");
  return value;
}

// The key inside an "otpauth://" address: the first "secret" parameter, not
// percent-decoded; the whole text when there is none.
std::string otpauth_key(std::string_view value) {
  const std::size_t question = value.find('?');
  if (question == std::string_view::npos) return std::string(value);
  std::string_view query = value.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && store::ascii_lower(part.substr(0, eq)) == "secret")
      return std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::string(value);
}

// Wipes what has expired, then says how long the server may wait: 250 ms when the next expiry is
// 250 ms away, but one second when it is five seconds away or nothing is queued.
std::chrono::milliseconds sweep_wait() {
  const std::uint64_t now = now_ms();
  const std::optional<std::uint64_t> next = prune_handoffs(now);
  if (!next || *next <= now) return kSweepInterval;
  return std::min(kSweepInterval, std::chrono::milliseconds(*next - now));
}

}  // namespace

std::string handoff_host(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  // The path must go before the search for "@", or an "@" in the path would be taken for the end
  // of a user name.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host;
  // Colons inside an IPv6 address are not port separators, so the host ends at the bracket:
  // "[::1]:8080" gives "[::1]".
  if (rest.starts_with('[')) {
    host = std::string(rest.substr(0, rest.find(']'))) + "]";
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  host = store::ascii_lower(store::trim(host));
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

std::string handoff_code(std::string_view totp, std::int64_t unix_seconds) {
  const std::string value = store::trim(totp);
  if (value.empty()) return {};
  // Checked before the text is tried as a key, so four to eight digits are always passed on as a
  // finished code.
  if (value.size() >= 4 && value.size() <= 8 && std::all_of(value.begin(), value.end(), [](char c) { return g_ascii_isdigit(c); })) return value;
  const std::string key = store::ascii_lower(value).starts_with("otpauth://") ? otpauth_key(value) : value;
  const auto code = totp::code_at(key, unix_seconds);
  return code ? code->code : std::string();
}

std::optional<std::uint16_t> bridge_port_from(const char* env_value) {
  if (!env_value || !*env_value) return kBridgePort;
  const std::string_view text(env_value);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "80x", "-1" and "65536" are refused, while "0" passes and
  // asks for any free port.
  if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> start_extension_bridge() {
  static std::mutex mutex;
  static std::unique_ptr<platform::LoopbackServer> server;  // lives as long as the process
  std::lock_guard lock(mutex);
  if (server) return server->port();
  try {
    // A missing data folder is only logged; the bridge still starts.
    use_pairings_file(store::data_file_path(kPairingsFile));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessary: no data folder for browser pairings (%s)\n", e.what());
  }
  const char* env_value = std::getenv(kPortVariable);
  const std::optional<std::uint16_t> port = bridge_port_from(env_value);
  if (!port) {
    std::fprintf(stderr, "tessary: %s=%s is not a port; the extension bridge stays off\n", kPortVariable, env_value);
    return std::nullopt;
  }
  try {
    // The Host check needs the port actually bound, known only once listening.
    auto bound = std::make_shared<std::atomic<std::uint16_t>>(*port);
    platform::LoopbackServerOptions options;
    options.port = *port;
    // The callback holds its own share of the port value because it runs after this function has
    // returned.
    options.serve = [bound](platform::StreamConnection& connection) { serve_bridge_connection(connection, bound->load()); };
    options.idle = sweep_wait;
    server = platform::start_loopback_server(std::move(options));
    *bound = server->port();
    return server->port();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessary: the extension bridge cannot listen on 127.0.0.1:%u (%s)\n", static_cast<unsigned>(*port), e.what());
    return std::nullopt;
  }
}

Json cmd_dispatch_extension_handoff(const Args& args, HostContext& host) {
  Handoff handoff;
  handoff.url = store::trim(args.optional_text("url").value_or(""));
  handoff.username = args.optional_text("username").value_or("");
  handoff.password = args.optional_text("password").value_or("");
  const std::string mode = args.optional_text("mode").value_or(std::string(kModeLaunch));
  // An unknown mode falls back to launch, so only the two known modes enter the queue.
  handoff.mode = mode == kModeFillActiveTab ? kModeFillActiveTab : kModeLaunch;
  handoff.auto_submit = args.optional_bool("autoSubmit").value_or(true);
  // Without an explicit wish, the browser is brought forward only for filling the active tab.
  const bool focus = args.optional_bool("focusBrowser").value_or(handoff.mode == kModeFillActiveTab);
  const std::uint64_t now = now_ms();
  // The code is worked out once, at queueing time, so the key itself never enters the hand-off
  // unless the text was already a code.
  handoff.totp = handoff_code(args.optional_text("totp").value_or(""), static_cast<std::int64_t>(now / 1000));
  handoff.host = handoff.url.empty() ? std::string() : handoff_host(handoff.url);
  const std::string id = queue_handoff(handoff, now, random32());
  // Queued first, so the hand-off is already waiting when the browser comes forward; without an
  // input backend this step is skipped.
  if (focus && host.input) focus_browser_window(*host.input);
  return id;
}

Json cmd_get_extension_bridge_status(const Args&, HostContext&) {
  const BridgeStatus status = bridge_status(now_ms());
  // Each value goes out under a snake-case and a camel-case key; keep the pairs equal.
  return Json{{"extension_online", status.online},
              {"ext_version", status.version},
              {"extensionOnline", status.online},
              {"extVersion", status.version}};
}

}  // namespace tessary::autofill
