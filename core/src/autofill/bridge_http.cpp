/*
 * Answers one HTTP/1.1 request per connection for the browser extension and local programs on this
 * machine. serve_bridge_connection feeds received chunks to a RequestReader until it reports
 * Complete or Dropped, takes the parsed request out of it and sends what answer_request returns.
 * That function classifies the client by its Host, Origin and Sec-Fetch-Site headers before
 * looking at the path, then reaches the shared hand-off and pairing state through calls such as
 * record_poll and begin_pairing. Answers can hold passwords, so their buffers are sized ahead and
 * wiped after use.
 */
#include "autofill/bridge_http.h"

#include <glib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "autofill/bridge_pairing.h"
#include "autofill/bridge_state.h"
#include "autofill/clock.h"
#include "lib/version.h"
#include "store/file_io.h"

namespace tessary::autofill {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kPollPath = "/api/tq-bridge/poll";
constexpr std::string_view kAckPath = "/api/tq-bridge/ack";
constexpr std::string_view kStatusPath = "/api/tq-bridge/status";
constexpr std::string_view kHealthPath = "/health";
constexpr std::string_view kPairPath = "/api/tq-bridge/pair";
constexpr std::array<std::string_view, 3> kExtensionSchemes = {"chrome-extension://", "moz-extension://",
                                                              "safari-web-extension://"};

// Clears the whole capacity, not just the size, so bytes left over from longer earlier contents go
// too. OPENSSL_cleanse is a write the compiler does not drop as dead.
void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

// Folds ASCII letters only, whatever the locale. The size test comes first because std::equal
// reads as many characters of b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps duplicates, in the order sent, so that classify_client can refuse a request with two Host
// or Origin lines. The views point into the request and must not outlive it.
std::vector<std::string_view> header_values(const HttpRequest& request, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : request.headers)
    if (iequals(key, name)) values.emplace_back(value);
  return values;
}

// An extension origin names its scheme and an id; nothing that could break the
// header line it is echoed into.
bool is_extension_origin(std::string_view origin) {
  for (std::string_view scheme : kExtensionSchemes) {
    if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) continue;
    const std::string_view id = origin.substr(scheme.size());
    return std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '.'; });
  }
  return false;
}

struct Answer {
  std::string_view status;  // "200 OK"
  std::string body;
};

// Builds everything up to and including the blank line. The body must be final by now, since
// Content-Length is taken from it, and the caller appends exactly those bytes.
std::string header_block(const Answer& answer, std::string_view allow_origin) {
  std::string out;
  out.reserve(320 + allow_origin.size());
  out.append("HTTP/1.1 ").append(answer.status).append("\r\n");
  out.append("Content-Type: application/json; charset=utf-8\r\n");
  // With an empty origin no CORS header is sent, and a browser then keeps the answer from the page
  // that asked. Vary is needed because the answer differs by origin.
  if (!allow_origin.empty()) {
    out.append("Access-Control-Allow-Origin: ").append(allow_origin).append("\r\n");
    out.append("Vary: Origin\r\n");
    out.append("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n");
    out.append("Access-Control-Allow-Headers: Content-Type\r\n");
  }
  out.append("Cache-Control: no-store\r\n");
  out.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  return out;
}

std::string status_body() {
  // The version goes in without escaping, so it must not contain a quote, a backslash or a control
  // character.
  return std::string(R"({"ok":true,"desktopVersion":")").append(app_version()).append("\"}");
}

int hex_value(char c) {
  return g_ascii_xdigit_value(c);
}

// "+" is a space, "%XX" a byte; then invalid UTF-8 is replaced and the ends trimmed.
std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A "%" without two hex digits after it stays as it is: "1%2E2" becomes "1.2" (2 * 16 + 14 =
    // 46, a dot), while "1%2" is kept unchanged.
    if (raw[i] == '+') {
      bytes.push_back(' ');
    } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(raw[i]);
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  // The trimmed text is held in its own string before the GLib buffer is freed.
  std::string text = store::trim(valid);
  g_free(valid);
  return text;
}

// Walks the "&"-separated parts and lets the last match win: "extVer=1.2&version=1.3" gives "1.3".
// A name without "=" counts as an empty value, and no match at all gives an empty string.
std::string reported_version(std::string_view query) {
  std::string version;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    const std::string_view name = part.substr(0, eq);
    if (name == "extVer" || name == "version")
      version = decode_query_value(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return version;
}

// The poll body, written straight into one buffer: it holds passwords, and a
// growing buffer or a JSON tree would leave copies behind.
std::string poll_body(const PollAnswer& answer) {
  std::size_t size = 128;
  for (const Handoff& h : answer.handoffs)
    size += 160 + 6 * (h.id.size() + h.url.size() + h.host.size() + h.username.size() + h.password.size() +
                       h.totp.size() + h.mode.size());
  std::string out;
  out.reserve(size);
  out.append(R"({"ok":true,"desktopVersion":")").append(app_version()).append(R"(","suppressFloatingUntilMs":)");
  out.append(answer.suppress_floating_until_ms ? std::to_string(*answer.suppress_floating_until_ms) : "null");
  out.append(R"(,"handoffs":[)");
  bool ok = true;
  for (std::size_t i = 0; i < answer.handoffs.size() && ok; ++i) {
    const Handoff& h = answer.handoffs[i];
    if (i) out.push_back(',');
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"id", &h.id}, {"url", &h.url}, {"host", &h.host}, {"username", &h.username},
        {"password", &h.password}, {"totp", &h.totp}, {"mode", &h.mode}};
    out.push_back('{');
    for (const auto& [name, value] : texts) {
      out.push_back('"');
      out.append(name).append("\":");
      // After the first text that is not valid UTF-8 nothing more is escaped, and the outer loop
      // ends with this hand-off. The half-built body is wiped below and an empty list is sent in
      // its place.
      ok = ok && append_json_string(out, *value);
      out.push_back(',');
    }
    out.append(R"("autoSubmit":)").append(h.auto_submit ? "true" : "false");
    out.append(R"(,"expiresMs":)").append(std::to_string(h.expires_ms)).push_back('}');
  }
  out.append("]}");
  if (!ok) {
    wipe(out);
    return R"({"ok":true,"handoffs":[]})";
  }
  return out;
}

void acknowledge(const std::string& body, std::uint64_t now) {
  // Parsed without exceptions: a malformed body comes back as discarded.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return;
  std::vector<std::string> ids;
  if (parsed.is_object()) {
    // Both forms may come together, and entries that are not strings are skipped:
    // {"id":"a","ids":["b",3]} acknowledges a and b.
    if (auto id = parsed.find("id"); id != parsed.end() && id->is_string()) ids.push_back(id->get<std::string>());
    if (auto list = parsed.find("ids"); list != parsed.end() && list->is_array())
      for (const nlohmann::json& each : *list)
        if (each.is_string()) ids.push_back(each.get<std::string>());
  }
  acknowledge_handoffs(ids, now);
}

}  // namespace

// Appends text as a quoted JSON string. The check comes before the first write, so out is
// unchanged when this returns false.
bool append_json_string(std::string& out, std::string_view text) {
  if (!store::valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass as
    // a control character below. Those bytes are parts of UTF-8 sequences and are copied as they
    // are.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

RequestReader::State RequestReader::feed(std::string_view chunk) {
  // The four-byte header end may be split between chunks, with "\r\n\r" already buffered and "\n"
  // arriving now. Stepping back three bytes finds it without searching the whole buffer again.
  const std::size_t searched = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  buffer_.append(chunk);
  if (!headers_done_) {
    const std::size_t end = buffer_.find(kHeaderEnd, searched);
    if (end != std::string::npos) {
      if (parse_headers(end) == State::Dropped) return State::Dropped;
    }
  }
  // Bytes beyond the declared body do not delay completion; take() cuts them off.
  if (headers_done_ && buffer_.size() >= body_start_ + body_length_) return State::Complete;
  // Past the limit, a request with its headers read is answered with the body so far, while one
  // still without a header end is dropped.
  if (buffer_.size() > kRequestLimitBytes) return headers_done_ ? State::Complete : State::Dropped;
  return State::NeedMore;
}

// For when no more bytes will come. A body shorter than declared is still answered, but unfinished
// headers are not.
RequestReader::State RequestReader::finish() { return headers_done_ ? State::Complete : State::Dropped; }

RequestReader::State RequestReader::parse_headers(std::size_t end) {
  // Set before any line is checked, so it stays true even when this returns Dropped. A caller must
  // stop feeding at Dropped, because finish() would then report Complete.
  headers_done_ = true;
  body_start_ = end + kHeaderEnd.size();
  std::string_view head(buffer_.data(), end);
  bool first = true;
  while (true) {
    // Lines inside the block may end in a bare "\n" too; only the end of the block must be
    // "\r\n\r\n".
    const std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      std::vector<std::string_view> words;
      std::size_t at = 0;
      while (at < line.size()) {
        while (at < line.size() && g_ascii_isspace(line[at])) ++at;
        std::size_t stop = at;
        while (stop < line.size() && !g_ascii_isspace(line[stop])) ++stop;
        if (stop > at) words.push_back(line.substr(at, stop - at));
        at = stop;
      }
      // A missing target becomes "/", and words after the second, such as the protocol version,
      // are ignored.
      request_.method = words.size() > 0 ? std::string(words[0]) : std::string();
      request_.target = words.size() > 1 ? std::string(words[1]) : std::string("/");
      first = false;
    } else if (request_.headers.size() >= kMaxHeaderLines) {
      return State::Dropped;
    } else {
      // A line without a colon is kept as a name with an empty value, so it still counts towards
      // kMaxHeaderLines.
      const std::size_t colon = line.find(':');
      const std::string_view name = trim_ascii(line.substr(0, colon));
      const std::string_view value = colon == std::string_view::npos ? std::string_view() : trim_ascii(line.substr(colon + 1));
      request_.headers.emplace_back(name, value);
      if (iequals(name, "content-length")) {
        std::uint64_t length = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be a number: "12x", an empty value or one too large for 64 bits
        // counts as 0. Larger lengths are cut to kBodyCapBytes, and with several such headers the
        // last one decides.
        body_length_ = ec == std::errc() && ptr == value.data() + value.size() ? std::min<std::uint64_t>(length, kBodyCapBytes) : 0;
      }
    }
    if (lf == std::string_view::npos) break;
    head.remove_prefix(lf + 1);
  }
  return State::NeedMore;
}

// Call once, after Complete: the request is moved out of the reader. The target is split at its
// first "?", and the body is cut to the declared length or to what arrived, whichever is less.
HttpRequest RequestReader::take() {
  const std::size_t question = request_.target.find('?');
  request_.path = request_.target.substr(0, question);
  request_.query = question == std::string::npos ? std::string() : request_.target.substr(question + 1);
  if (body_start_ < buffer_.size())
    request_.body = buffer_.substr(body_start_, std::min(body_length_, buffer_.size() - body_start_));
  return std::move(request_);
}

Client classify_client(const HttpRequest& request, std::uint16_t port) {
  // DNS rebinding: a page on another name that resolves here still names itself in Host.
  const auto hosts = header_values(request, "host");
  const std::string suffix = ":" + std::to_string(port);
  if (hosts.size() != 1) return Client::Refused;
  const std::string host = store::ascii_lower(hosts[0]);
  if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) return Client::Refused;

  const auto origins = header_values(request, "origin");
  if (origins.size() > 1) return Client::Refused;
  // A present Origin settles the matter, so "null" and ordinary web origins are refused here.
  if (origins.size() == 1) return is_extension_origin(origins[0]) ? Client::Extension : Client::Refused;
  // Without an Origin a browser still marks what a page loads (an image, a script).
  for (std::string_view site : header_values(request, "sec-fetch-site"))
    if (!iequals(trim_ascii(site), "none")) return Client::Refused;
  return Client::Native;
}

std::string answer_request(const HttpRequest& request, std::uint16_t port, std::uint64_t now) {
  const Client client = classify_client(request, port);
  if (client == Client::Refused) {
    const Answer answer{"403 Forbidden", R"({"ok":false,"error":"forbidden"})"};
    return header_block(answer, {}) + answer.body;
  }
  // A view into the request's own header, valid for the whole call because the request outlives
  // it.
  const std::string_view allow_origin = client == Client::Extension ? header_values(request, "origin")[0] : std::string_view();
  const std::string method = store::ascii_lower(request.method);
  const std::string& path = request.path;
  Answer answer{"404 Not Found", R"({"ok":false,"error":"not_found"})"};
  const bool handoff_path = (method == "get" && path == kPollPath) || (method == "post" && path == kAckPath);
  // Comes before the pairing check because a browser's preflight carries no credentials and must
  // succeed before the real request is sent.
  if (method == "options") {
    answer = {"204 No Content", ""};
  } else if (handoff_path && !authenticate_request(request, now)) {
    // Hand-offs go only to a paired browser; anyone else does not even count as contact.
    answer = {"401 Unauthorized", R"({"ok":false,"error":"unpaired"})"};
  } else if (method == "get" && path == kPollPath) {
    const PollAnswer poll = record_poll(reported_version(request.query), app_version(), now);
    answer = {"200 OK", poll_body(poll)};
  } else if (method == "post" && path == kAckPath) {
    acknowledge(request.body, now);
    answer = {"200 OK", R"({"ok":true})"};
  } else if (method == "post" && path == kPairPath) {
    // Open to unpaired clients, since this is how they become paired. A native client sends no
    // Origin and passes an empty one.
    const auto origin = header_values(request, "origin");
    if (auto started = begin_pairing(request.body, origin.empty() ? std::string_view() : origin[0], now))
      answer = {"200 OK", std::move(*started)};
    else
      answer = {"400 Bad Request", R"({"ok":false,"error":"bad_request"})"};
  } else if (method == "get" && path == kPairPath) {
    answer = {"200 OK", pairing_state(request.query, now)};
  } else if (method == "get" && (path == kStatusPath || path == kHealthPath)) {
    answer = {"200 OK", status_body()};
  }
  std::string out = header_block(answer, allow_origin);
  // Grown while it holds only headers, so appending the body does not reallocate and leave a copy
  // of it behind.
  out.reserve(out.size() + answer.body.size());
  out.append(answer.body);
  wipe(answer.body);
  return out;
}

void serve_bridge_connection(platform::StreamConnection& connection, std::uint16_t port) {
  RequestReader reader;
  std::array<char, kReadChunkBytes> chunk;
  // One deadline for the whole request; the limit on each read alone would let a peer hold the
  // connection by sending a byte at a time.
  const auto deadline = Clock::now() + kRequestDeadline;
  RequestReader::State state = RequestReader::State::NeedMore;
  while (state == RequestReader::State::NeedMore) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      state = reader.finish();
      break;
    }
    const auto received = connection.receive(chunk.data(), chunk.size(), std::min(kReceiveTimeout, left));
    // No result or zero bytes ends the reading, and finish() decides whether what came is enough
    // to answer.
    if (!received || *received == 0) {
      state = reader.finish();
      break;
    }
    state = reader.feed(std::string_view(chunk.data(), *received));
  }
  // A dropped request gets no reply at all, not even an error status.
  if (state != RequestReader::State::Complete) return;
  std::string answer = answer_request(reader.take(), port, now_ms());
  connection.send(answer);
  wipe(answer);
}

}  // namespace tessary::autofill
