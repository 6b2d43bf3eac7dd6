// The extension bridge: the hand-off queue and its timing, the host command,
// request reading from scripted connections, and raw requests against a real
// loopback socket, including the clients it must refuse.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "autofill/bridge_http.h"
#include "lib/version.h"
#include "autofill/bridge_pairing.h"
#include "autofill/bridge_state.h"
#include "autofill/extension_bridge.h"
#include "platform/loopback_server.h"
#include "platform/recording_input.h"
#include "platform/scripted_connection.h"
#include "store/file_io.h"
#include "test_env.h"

namespace tessary {
namespace {

using namespace autofill;
using platform::ScriptedConnection;

// A fixed time for the tests that pass the clock in, so ids and expiry times can be compared
// exactly.
constexpr std::uint64_t kT0 = 1'718'000'000'000;
constexpr std::uint16_t kPort = 37892;

// The requests below are served at the system clock's time.
std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The host is taken from h.url, as url has already been moved from. The default mode is a launch.
Handoff handoff(std::string url, std::string mode = "launch", std::string password = "pw") {
  Handoff h;
  h.url = std::move(url);
  h.host = handoff_host(h.url);
  h.mode = std::move(mode);
  h.username = "user";
  h.password = std::move(password);
  return h;
}

// Reads the queue by polling, which also counts as contact from the extension. Polling does not
// remove a hand-off, so this can be called repeatedly with later times.
std::vector<std::string> pending_urls(std::uint64_t now) {
  std::vector<std::string> urls;
  for (const Handoff& h : record_poll("", "own", now).handoffs) urls.push_back(h.url);
  return urls;
}

// Polls and acknowledgements come from a paired browser with this key.
const std::string kClient = "c1";
// Needs the parentheses: with braces this would be a string of two characters instead of 32 times
// k.
const std::string kKey(32, 'k');

class BridgeTest : public ::testing::Test {
 protected:
  // The pairing has to come after the resets, which would wipe it again.
  void SetUp() override {
    reset_bridge_state();
    reset_pairing_state();
    pair_browser_for_tests(kClient, kKey);
  }
  void TearDown() override {
    reset_bridge_state();
    reset_pairing_state();
  }
};

// Signs with the current time plus a counter that grows by one per call. Two equal requests within
// the same millisecond would otherwise have the same signature, and the second would be refused as
// a replay.
std::string signed_by_paired(std::string_view method, std::string_view target, std::string_view body = "") {
  static std::uint64_t bump = 0;  // each signature is used once
  return signature_headers_for_tests(kClient, kKey, method, target, body,
                                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch()).count()) + bump++);
}

// ---- queue and timing ----

TEST_F(BridgeTest, NewHandoffsReplaceOnlyTheirOwnKind) {
  queue_handoff(handoff("https://a.com/login"), kT0, 1);
  queue_handoff(handoff("https://b.com/"), kT0, 2);
  queue_handoff(handoff(""), kT0, 3);                      // no host: replaces nothing
  queue_handoff(handoff(""), kT0, 4);
  queue_handoff(handoff("https://WWW.A.com/other"), kT0, 5);  // same site: the older goes
  EXPECT_EQ(pending_urls(kT0), (std::vector<std::string>{"https://b.com/", "", "", "https://WWW.A.com/other"}));

  queue_handoff(handoff("https://x.com", "fill_active_tab"), kT0, 6);
  // At most one tab fill is kept whatever its host, since it is meant for whichever tab is active.
  // Launches and tab fills never replace each other, which is why y.com appears twice below.
  queue_handoff(handoff("https://y.com", "fill_active_tab"), kT0, 7);  // hosts differ, still replaced
  queue_handoff(handoff("https://y.com"), kT0, 8);                      // a launch for that site keeps the tab fill
  EXPECT_EQ(pending_urls(kT0), (std::vector<std::string>{"https://b.com/", "", "", "https://WWW.A.com/other",
                                                         "https://y.com", "https://y.com"}));
}

TEST_F(BridgeTest, IdsCountUpAndTheSeventeenthPushesOutTheOldest) {
  // The id joins a running number, the time in milliseconds and the third argument as eight hex
  // digits, so 0xff is padded to 000000ff on the next line.
  EXPECT_EQ(queue_handoff(handoff(""), kT0, 0x0a1b2c3d), "tq_0_1718000000000_0a1b2c3d");
  EXPECT_EQ(queue_handoff(handoff(""), kT0 + 5, 0xff), "tq_1_1718000000005_000000ff");
  // Adds 15 more to the two above, 17 in all. The hosts differ, so none replaces another and only
  // the limit can drop one: number 0 goes and number 1 becomes the front.
  for (int i = 2; i < 17; ++i) queue_handoff(handoff("https://s" + std::to_string(i) + ".com"), kT0, i);
  const PollAnswer poll = record_poll("", "own", kT0);
  ASSERT_EQ(poll.handoffs.size(), kMaxHandoffs);
  EXPECT_EQ(poll.handoffs.front().id, "tq_1_1718000000005_000000ff");
}

TEST_F(BridgeTest, AHandoffLivesSixtySecondsAndGoesAtItsAcknowledgement) {
  const std::string first = queue_handoff(handoff("https://a.com"), kT0, 1);
  queue_handoff(handoff("https://b.com"), kT0, 2);
  EXPECT_EQ(pending_urls(kT0 + 59'900).size(), 2u);
  // Returns when the next hand-off expires, here 60000 ms after kT0, so a caller knows how long it
  // can wait.
  EXPECT_EQ(prune_handoffs(kT0 + 1), kT0 + kHandoffLifetimeMs);
  // An id that is not queued is skipped and does not stop the known one from being removed.
  acknowledge_handoffs({first, "unknown"}, kT0 + 100);
  EXPECT_EQ(pending_urls(kT0 + 200), std::vector<std::string>{"https://b.com"});
  // The lifetime excludes its end: at exactly 60000 ms the hand-off is gone, and the next line
  // shows that no further expiry is due.
  EXPECT_TRUE(pending_urls(kT0 + 60'000).empty());
  EXPECT_EQ(prune_handoffs(kT0 + 60'000), std::nullopt);
}

TEST_F(BridgeTest, ContactKeepsTheExtensionOnlineForEightSeconds) {
  EXPECT_FALSE(bridge_status(kT0).online);
  record_poll("", "2.5.18", kT0);
  EXPECT_EQ(bridge_status(kT0).version, "2.5.18");  // none reported: the desktop's own
  // A version the extension reports replaces the fallback, and from then on an empty report no
  // longer changes it.
  record_poll("1.4.0", "2.5.18", kT0);
  record_poll("", "2.5.18", kT0);                    // an empty report keeps the stored one
  EXPECT_TRUE(bridge_status(kT0 + 7'999).online);
  // A clock set back puts the last contact after now. That counts as online; a plain unsigned
  // subtraction would wrap round to a huge age.
  EXPECT_TRUE(bridge_status(kT0 - 5'000).online);    // contact "in the future"
  // Eight seconds is the first moment that counts as offline, and the version stays known after
  // that.
  EXPECT_FALSE(bridge_status(kT0 + 8'000).online);
  EXPECT_EQ(bridge_status(kT0 + 8'000).version, "1.4.0");
  // An acknowledgement without ids is still contact and brings the extension back online.
  acknowledge_handoffs({}, kT0 + 10'000);
  EXPECT_TRUE(bridge_status(kT0 + 10'001).online);
}

TEST_F(BridgeTest, APoisonedLockFailsTheCommandAndAnswersNothing) {
  queue_handoff(handoff("https://a.com"), kT0, 1);
  record_poll("1.0", "own", kT0);
  // From here on the state counts as unusable. Queueing throws, so the command fails visibly,
  // while polls and status fall back to empty answers: even the stored "1.0" is no longer
  // reported.
  poison_bridge_state_for_tests();
  EXPECT_THROW(queue_handoff(handoff("https://b.com"), kT0, 2), CommandError);
  const PollAnswer poll = record_poll("2.0", "own", kT0);
  EXPECT_TRUE(poll.handoffs.empty());
  EXPECT_FALSE(poll.suppress_floating_until_ms);
  const BridgeStatus status = bridge_status(kT0);
  EXPECT_FALSE(status.online);
  EXPECT_EQ(status.version, "");
}

// ---- the host command ----

TEST(HandoffValues, HostNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://me:pw@WWW.Example.COM:8443/login?next=/a#top ", "example.com"},
      {"example.org:99/path", "example.org"},
      {"http://[::1]:8080/x", "[::1]"},
      {"https://www.", ""},
      {"https://a.b@c.d/e@f", "c.d"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(handoff_host(store::trim(url)), host) << url;
}

TEST(HandoffValues, OneTimeCodes) {
  // RFC 6238's key at 59 s gives 287082 (6 digits).
  const std::string key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // Values of 4 to 8 digits are taken as finished codes, with blanks trimmed and leading zeros
  // kept. Other text is read as a key or an otpauth address, where the name of the secret
  // parameter may be in capitals.
  const std::pair<std::string, std::string> cases[] = {
      {"123456", "123456"},     {"12345678", "12345678"}, {" 0042 ", "0042"},
      {"123", ""},              {"123456789", ""},        // digits but no code: read as keys, and invalid ones
      {key, "287082"},          {"otpauth://totp/x?issuer=a&SECRET=" + key + "&digits=6", "287082"},
      {"otpauth://totp/x", ""}, {"not base32 !", ""},     {"", ""},
  };
  // 59 seconds lies in the second 30-second step (59 / 30 = 1), so the result does not depend on
  // the real clock.
  for (const auto& [given, code] : cases) EXPECT_EQ(handoff_code(given, 59), code) << given;
}

TEST(HandoffValues, PortFromTheEnvironment) {
  // Unset and empty both mean the default port, whereas 0 is a valid value that lets the system
  // pick a free one. Anything that is not entirely a number from 0 to 65535 gives nullopt rather
  // than the default.
  EXPECT_EQ(bridge_port_from(nullptr), kPort);
  EXPECT_EQ(bridge_port_from(""), kPort);
  EXPECT_EQ(bridge_port_from("0"), 0);
  EXPECT_EQ(bridge_port_from("40000"), 40000);
  for (const char* bad : {"65536", "-1", "12ab", " 80"}) EXPECT_EQ(bridge_port_from(bad), std::nullopt) << bad;
}

TEST_F(BridgeTest, DispatchQueuesNormalisedValuesAndFocusesForATabFill) {
  testing::QuietWindow window;
  testing::RecordingDesktop desktop;
  testing::RecordingClipboard clipboard;
  platform::RecordingInput input;
  // One Chromium window is enough for the focus step to succeed; without it the tab fill would
  // have nothing to activate.
  input.desktop_windows = {platform::DesktopWindow{}};
  input.desktop_windows[0].id = 2;
  input.desktop_windows[0].title = "登录 - Chromium";
  input.desktop_windows[0].program = "chromium";
  input.desktop_windows[0].wm_class = "Chromium";
  HostContext host{window, desktop, clipboard, nullptr, nullptr, &input};

  // The address is trimmed, but blanks in user name and password are kept, as they may belong to
  // the credential. The unknown mode "other" falls back to "launch".
  Reply launch = dispatch("dispatch_extension_handoff",
                          Json{{"url", " https://www.Site.com/in "}, {"username", " u "}, {"password", " p "},
                               {"totp", "654321"}, {"mode", "other"}, {"auto_submit", false}},
                          host);
  ASSERT_TRUE(launch.ok) << launch.error;
  // Only the running number is predictable, starting at 0 after the reset in SetUp; the time and
  // the last part are checked by their form.
  EXPECT_TRUE(std::regex_match(launch.value.get<std::string>(), std::regex("tq_0_[0-9]{13}_[0-9a-f]{8}")));
  EXPECT_TRUE(input.events().empty());  // a launch does not bring the browser forward

  // A tab fill needs no address, and it is the one mode here that brings the browser forward.
  Reply tab = dispatch("dispatch_extension_handoff", Json{{"mode", "fill_active_tab"}, {"autoSubmit", false}}, host);
  ASSERT_TRUE(tab.ok) << tab.error;
  EXPECT_EQ(input.events(), (std::vector<std::string>{"open", "activate 2", "close"}));

  const auto now = wall_now();
  // Also serves as the contact that makes the status below report online, with the fallback
  // version "own".
  const PollAnswer poll = record_poll("", "own", now);
  ASSERT_EQ(poll.handoffs.size(), 2u);
  const Handoff& first = poll.handoffs[0];
  EXPECT_EQ(first.url, "https://www.Site.com/in");
  EXPECT_EQ(first.host, "site.com");
  EXPECT_EQ(first.username, " u ");
  EXPECT_EQ(first.password, " p ");
  EXPECT_EQ(first.totp, "654321");
  EXPECT_EQ(first.mode, "launch");
  EXPECT_TRUE(first.auto_submit);  // the snake-case twin is not read
  EXPECT_EQ(poll.handoffs[1].mode, "fill_active_tab");
  EXPECT_FALSE(poll.handoffs[1].auto_submit);

  Reply status = dispatch("get_extension_bridge_status", Json::object(), host);
  // Each value is given under a snake-case and a camel-case name, and the two must agree.
  EXPECT_EQ(status.value, (Json{{"extension_online", true}, {"ext_version", "own"}, {"extensionOnline", true},
                                {"extVersion", "own"}}));
}

// ---- reading and answering requests ----

std::string get(std::string path, std::string extra = "") {
  // The blank line that ends the header block is added here, so extra must be whole lines with
  // their line ends.
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n" + extra + "\r\n";
}

// Plays a script of received segments, time-outs and closes, and returns all that was written.
// Through sends a test can also see in how many writes the answer went out.
std::string serve(std::deque<ScriptedConnection::Step> script, int* sends = nullptr) {
  ScriptedConnection connection(std::move(script));
  serve_bridge_connection(connection, kPort);
  if (sends) *sends = connection.sends;
  return connection.sent;
}

// Gives "" when there is no complete header block, so a connection closed without an answer does
// not throw.
std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_F(BridgeTest, RequestsAreReadAcrossSegmentsAndWithinBounds) {
  using Timeout = ScriptedConnection::Timeout;
  using Close = ScriptedConnection::Close;
  const auto now = wall_now();
  const std::string id = queue_handoff(handoff("https://a.com"), now, 1);
  // The unknown "x" and the number 5 must be skipped without spoiling the acknowledgement of the
  // real id.
  const std::string ack_body = R"({"ids":["x",5,")" + id + R"("]})";
  const std::string ack_head = "POST /api/tq-bridge/ack HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n" +
                               signed_by_paired("POST", "/api/tq-bridge/ack", ack_body) + "Content-Length: " +
                               std::to_string(ack_body.size()) + "\r\n\r\n";
  // An acknowledgement whose header block and body arrive in pieces.
  int sends = 0;
  // The cuts fall inside the request line and inside the body, so neither part can be taken from a
  // single receive.
  const std::string acked = serve({ack_head.substr(0, 10), ack_head.substr(10), ack_body.substr(0, 7), ack_body.substr(7)}, &sends);
  EXPECT_EQ(status_line(acked), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(acked), R"({"ok":true})");
  EXPECT_EQ(sends, 1);  // header block and body in one write
  EXPECT_TRUE(pending_urls(now).empty());

  // No complete header block: nothing is answered.
  EXPECT_EQ(serve({"GET /health HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n", Timeout{}}), "");
  EXPECT_EQ(serve({"GET /health HTTP/1.1\r\n", Close{}}), "");
  EXPECT_EQ(serve({std::string(70'000, 'a')}), "");
  // The Host line comes on top of kMaxHeaderLines others, so the block is exactly one line over
  // the limit.
  std::string many = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n";
  for (std::size_t i = 0; i < kMaxHeaderLines; ++i) many += "X-A: b\r\n";
  EXPECT_EQ(serve({many + "\r\n"}), "");

  // A body shorter than announced is answered with what came; a longer one is cut.
  const auto ack_signed = [](std::string_view body) {
    return "POST /api/tq-bridge/ack HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n" + signed_by_paired("POST", "/api/tq-bridge/ack", body);
  };
  // Announces 20 bytes but sends 5. The signature covers those 5, and the broken JSON still gets a
  // 200.
  EXPECT_EQ(status_line(serve({ack_signed("{\"id\"") + "Content-Length: 20\r\n\r\n", "{\"id\"", Timeout{}})), "HTTP/1.1 200 OK");
  // (unsigned, so answered with the refusal: what counts here is that it is answered)
  EXPECT_EQ(status_line(serve({"POST /api/tq-bridge/ack HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nContent-Length: 99999999\r\n\r\n",
                               std::string(70'000, ' ')})),
            "HTTP/1.1 401 Unauthorized");
  // Only the announced 2 bytes count as the body. If "trailing" were included, the signature over
  // "{}" would no longer fit and the answer would be 401.
  EXPECT_EQ(status_line(serve({ack_signed("{}") + "Content-Length: 2\r\n\r\n{}trailing"})), "HTTP/1.1 200 OK");

  // Each receive waits at most 1500 ms.
  ScriptedConnection slow({"GET /health", Timeout{}});
  serve_bridge_connection(slow, kPort);
  // Without this the loop below would pass even if no time-out had ever been asked for.
  ASSERT_FALSE(slow.timeouts_asked.empty());
  for (auto t : slow.timeouts_asked) EXPECT_LE(t, kReceiveTimeout);
}

struct Case {
  std::string request;
  std::string status;        // status line after "HTTP/1.1 "
  std::string allow_origin;  // "" when no CORS headers are expected
};

TEST_F(BridgeTest, MethodsPathsOriginsAndHosts) {
  const std::string ext = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
  // The method is matched in any case, the path exactly. An Origin must be an extension's with a
  // non-empty id, and even the bridge's own address is refused as one. Exactly one Host line is
  // needed, naming the local machine and this port. The refused polls carry no signature and still
  // get 403 instead of 401, so origin and host are checked first.
  const Case cases[] = {
      {get("/health"), "200 OK", ""},
      {"get /health HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n\r\n", "200 OK", ""},
      {get("/HEALTH"), "404 Not Found", ""},
      {get("/api/tq-bridge/status?x=1"), "200 OK", ""},
      {"HEAD /health HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n\r\n", "404 Not Found", ""},
      {"PUT /api/tq-bridge/ack HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n\r\n", "404 Not Found", ""},
      {"GET /api/tq-bridge/ack HTTP/1.1\r\nHost: 127.0.0.1:37892\r\n\r\n", "404 Not Found", ""},
      {"OPTIONS /anything HTTP/1.1\r\nHost: localhost:37892\r\nOrigin: " + ext + "\r\n\r\n", "204 No Content", ext},
      {get("/health", "Origin: moz-extension://0f1e2d3c-aaaa-bbbb-cccc-0123456789ab\r\n"), "200 OK",
       "moz-extension://0f1e2d3c-aaaa-bbbb-cccc-0123456789ab"},
      {get("/health", "origin: " + ext + "\r\n"), "200 OK", ext},
      {get("/health", "Sec-Fetch-Site: none\r\n"), "200 OK", ""},  // the user typing the address
      // Refused: web pages, sandboxed frames, rebinding, odd hosts.
      {get("/api/tq-bridge/poll", "Origin: http://evil.example\r\n"), "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Origin: https://127.0.0.1:37892\r\n"), "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Origin: null\r\n"), "403 Forbidden", ""},
      {"OPTIONS /api/tq-bridge/poll HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nOrigin: https://a.com\r\n"
       "Access-Control-Request-Private-Network: true\r\n\r\n", "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Origin: chrome-extension://\r\n"), "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Origin: chrome-extension://a\rb\r\n"), "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Origin: " + ext + "\r\nOrigin: https://a.com\r\n"), "403 Forbidden", ""},
      {get("/api/tq-bridge/poll", "Sec-Fetch-Site: cross-site\r\n"), "403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: evil.example:37892\r\n\r\n", "403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", "403 Forbidden", ""},
      {"GET /health HTTP/1.0\r\n\r\n", "403 Forbidden", ""},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nHost: evil:37892\r\n\r\n", "403 Forbidden", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = serve({c.request});
    SCOPED_TRACE(c.request);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 " + c.status);
    const bool cors = answer.find("Access-Control-Allow-Origin: " + c.allow_origin + "\r\n") != std::string::npos;
    EXPECT_EQ(cors, !c.allow_origin.empty());
    // Holds also for the case that asks for private network access: the request header is never
    // answered with a permission.
    EXPECT_EQ(answer.find("Access-Control-Allow-Private-Network"), std::string::npos);
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin: *"), std::string::npos);
  }
  // kT0 lies well before the system clock, and a contact in the future counts as online, so a
  // contact recorded by one of these requests would show here.
  EXPECT_FALSE(bridge_status(kT0).online) << "a refused or other request is no contact";

  // The full header block of an OPTIONS answer, byte for byte.
  EXPECT_EQ(serve({"OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nOrigin: " + ext + "\r\n\r\n"}),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Access-Control-Allow-Origin: " + ext + "\r\nVary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
            "Cache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body_of(serve({get("/nope")})), R"({"ok":false,"error":"not_found"})");
  EXPECT_EQ(body_of(serve({get("/health")})), R"({"ok":true,"desktopVersion":")" + std::string(tessary::app_version()) + "\"}");
}

TEST_F(BridgeTest, PollBodyCarriesLiveHandoffsAndTheReportedVersion) {
  const auto now = wall_now();
  // A quote, a backslash, a line break, a control character and a non-ASCII character together
  // test the escaping; the parsed body has to give back the same bytes.
  Handoff h = handoff("https://a.com", "launch", "p\"\\\n\x01密");
  const std::string id = queue_handoff(h, now, 0xabcdef01);
  raise_floating_suppression(now + 60'000);
  // The value of version is stored, not the 1.0 from extVer. In it + means a blank and is trimmed
  // at both ends, %2B is a real plus, the three-byte sequence is one character, and the invalid
  // %ff becomes U+FFFD, as checked at the end.
  const std::string target = "/api/tq-bridge/poll?x=1&extVer=1.0&version=+2.1%2B%E4%B8%80%ff+";
  const std::string answer = serve({get(target, signed_by_paired("GET", target))});
  const Json body = Json::parse(body_of(answer));
  // Compared as text, because comparing parsed JSON values would not show the order of the fields.
  EXPECT_TRUE(body_of(answer).starts_with(R"({"ok":true,"desktopVersion":")" + std::string(tessary::app_version()) +
                                            R"(","suppressFloatingUntilMs":)"));
  EXPECT_EQ(body["suppressFloatingUntilMs"], now + 60'000);
  ASSERT_EQ(body["handoffs"].size(), 1u);
  const Json& got = body["handoffs"][0];
  EXPECT_EQ(got["id"], id);
  EXPECT_EQ(got["password"], "p\"\\\n\x01密");
  EXPECT_EQ(got["host"], "a.com");
  EXPECT_EQ(got["expiresMs"], now + kHandoffLifetimeMs);
  EXPECT_NE(body_of(answer).find(R"({"id":")" + id + R"(","url":"https://a.com","host":"a.com","username":"user","password":)"),
            std::string::npos);
  EXPECT_EQ(bridge_status(now).version, "2.1+一\xEF\xBF\xBD");

  // Not UTF-8: the body falls back to no hand-offs.
  reset_bridge_state();
  // These two bytes cannot occur in UTF-8, so the hand-off cannot be written as JSON. The reset
  // above clears the queue but not the pairing, so the signed poll is still accepted.
  queue_handoff(handoff("https://a.com", "launch", "\xff\xfe"), now, 1);
  EXPECT_EQ(body_of(serve({get("/api/tq-bridge/poll", signed_by_paired("GET", "/api/tq-bridge/poll"))})), R"({"ok":true,"handoffs":[]})");
}

// ---- a real socket ----

std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& piece : pieces) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; the signal would otherwise
    // end the whole test run. After the break, an answer already sent can still be read.
    if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    std::this_thread::sleep_for(gap);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection, so it relies on one request per connection.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

class BridgeSocketTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    platform::LoopbackServerOptions options;
    // Reads the port when a request arrives, not when the lambda is made: the port is known only
    // once the server has started.
    options.serve = [this](platform::StreamConnection& c) { serve_bridge_connection(c, port); };
    server = platform::start_loopback_server(std::move(options));
    port = server->port();
  }
  // The Host check compares with the port in use, so the fixed one from the scripted tests would
  // be refused here.
  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  std::unique_ptr<platform::LoopbackServer> server;
  // Atomic because the test sets it while the serving lambda reads it on another thread.
  std::atomic<std::uint16_t> port{0};
};

TEST_F(BridgeSocketTest, AnExtensionGetsItsHandoffOnceAndAWebPageNothing) {
  const auto now = wall_now();
  const std::string id = queue_handoff(handoff("https://a.com", "launch", "s3cret"), now, 7);
  const std::string ext = "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n";

  // The page asks while the hand-off is waiting, so the search for the password below covers an
  // answer that had something to leak.
  const std::string page = exchange(port, {"GET /api/tq-bridge/poll HTTP/1.1\r\n" + host_line() + "Origin: https://evil.example\r\n\r\n"});
  EXPECT_EQ(status_line(page), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(page.find("s3cret"), std::string::npos);

  const std::string first = exchange(port, {"GET /api/tq-bridge/poll?extVer=0.9 HTTP/1.1\r\n" + host_line() + ext +
                                                signed_by_paired("GET", "/api/tq-bridge/poll?extVer=0.9") + "\r\n"});
  EXPECT_NE(first.find("\"password\":\"s3cret\""), std::string::npos);
  // The single "id" form of the acknowledgement; the scripted test uses the "ids" list.
  const std::string ack = R"({"id":")" + id + "\"}";
  // The acknowledgement trickles in, one piece every 100 ms.
  const std::string ack_answer = exchange(
      port, {"POST /api/tq-bridge/ack HTTP/1.1\r\n", host_line() + ext + signed_by_paired("POST", "/api/tq-bridge/ack", ack), "Content-Type: application/json\r\nContent-Length: " +
                                                                          std::to_string(ack.size()) + "\r\n\r\n",
             ack.substr(0, 5), ack.substr(5)},
      std::chrono::milliseconds(100));
  EXPECT_EQ(body_of(ack_answer), R"({"ok":true})");
  // The hand-off is gone because of the acknowledgement, not because it was polled. This poll
  // reports no version, so 0.9 from the first one remains.
  const std::string second = exchange(port, {"GET /api/tq-bridge/poll HTTP/1.1\r\n" + host_line() + ext +
                                                 signed_by_paired("GET", "/api/tq-bridge/poll") + "\r\n"});
  EXPECT_EQ(Json::parse(body_of(second))["handoffs"], Json::array());
  EXPECT_EQ(bridge_status(now).version, "0.9");
}

TEST_F(BridgeSocketTest, SilentOrTricklingClientsAreCutOff) {
  // Nothing sent: closed without an answer after the receive time-out.
  auto start = std::chrono::steady_clock::now();
  // The header block is never finished, so the exchange ends only when the server gives up; the
  // second added below is slack for a busy machine.
  EXPECT_EQ(exchange(port, {"GET /health HTTP/1.1\r\n"}), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kReceiveTimeout + std::chrono::milliseconds(1000));
  // One byte every 300 ms never hits the receive time-out, but the request deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  start = std::chrono::steady_clock::now();
  std::string answer;
  bool closed = false;
  // The limit of 10 seconds ends the loop even if the server never closes, and the upper bound
  // below then fails.
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    if (::send(fd, "a", 1, MSG_NOSIGNAL) < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buffer[256];
    // Must not block, since waiting for data here would stop the trickle of bytes the test depends
    // on.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    // 0 is an orderly close, and an error other than "no data yet" means the connection was cut;
    // both end the loop.
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  ::close(fd);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer, "");
  // The lower bound shows that the connection lasted until the request deadline and was not ended
  // by the receive time-out.
  EXPECT_GE(took, kRequestDeadline);
  EXPECT_LT(took, kRequestDeadline + std::chrono::milliseconds(2000));
}

TEST_F(BridgeSocketTest, ATakenPortIsReported) {
  platform::LoopbackServerOptions options;
  // The fixture's server is already listening on this port, so the second start must throw at once
  // instead of returning a server that gets no connections.
  options.port = port;
  options.serve = [](platform::StreamConnection&) {};
  EXPECT_THROW(platform::start_loopback_server(std::move(options)), platform::ListenError);
}

}  // namespace
}  // namespace tessary
