// Pairing a browser extension with the app: the key agreement from the
// extension's side, the code both sides show, confirmation in the app, signed
// requests and what is refused, the file that keeps the keys, and removal.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <chrono>

#include "autofill/bridge_http.h"
#include "autofill/bridge_pairing.h"
#include "autofill/bridge_state.h"
#include "platform/scripted_connection.h"
#include "store/vault_blob.h"
#include "test_env.h"

namespace tessary {
namespace {

using namespace autofill;
namespace fs = std::filesystem;

// Has the form of a Chromium extension origin: an id of 32 letters between a and p.
constexpr std::string_view kExt = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// The served requests are checked against the system clock, so signatures have to carry real time.
std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Delivers the request as one segment and returns everything written back. The port passed here
// has to match the Host line that request() writes.
std::string serve(const std::string& request) {
  platform::ScriptedConnection connection({request});
  serve_bridge_connection(connection, 37892);
  return connection.sent;
}
// "HTTP/1.1 " takes 9 characters, so "HTTP/1.1 200 OK" gives "200 OK". An empty answer makes
// substr throw, which fails the test.
std::string status_of(const std::string& answer) { return answer.substr(9, answer.find("\r\n") - 9); }
Json body_of(const std::string& answer) { return Json::parse(answer.substr(answer.find("\r\n\r\n") + 4)); }

// Whatever is passed as extra must be complete header lines, each with its own line end, because
// Content-Length follows directly.
std::string request(std::string_view method, std::string_view target, std::string_view body = "", std::string extra = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nOrigin: " + std::string(kExt) +
         "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The extension's half: a P-256 key pair, and the key it derives from the host's point.
struct ExtensionSide {
  // Owned by this object and freed in the destructor, so pass the object by reference: a copy
  // would free the same key twice.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ~ExtensionSide() { EVP_PKEY_free(key); }

  std::string point() const {
    // An uncompressed P-256 point takes 65 bytes: the prefix 0x04 and two coordinates of 32 bytes
    // each.
    unsigned char buf[65];
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &n);
    return std::string(reinterpret_cast<char*>(buf), n);
  }

  // Runs ECDH with the host's point and uses the shared secret as the HMAC-SHA256 key over a label
  // and both public points. The result matches the host's key only if label, order and point
  // encoding agree exactly.
  std::string derive(const std::string& host_point) const {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY_fromdata_init(pctx);
    char group[] = "prime256v1";
    std::string copy = host_point;
    // The parameters point into group and copy instead of copying them, so both buffers have to
    // live until EVP_PKEY_fromdata has run. A size of 0 lets OpenSSL measure the group name
    // itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* peer = nullptr;
    EVP_PKEY_fromdata(pctx, &peer, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    std::string shared(32, '\0');
    std::size_t n = shared.size();
    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(shared.data()), &n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    // The extension's point comes first, then the host's. The points are binary and may contain
    // zero bytes, so they are joined as strings of known length.
    const std::string transcript = "tessary-bridge-key\n" + point() + host_point;
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), shared.data(), static_cast<int>(shared.size()), reinterpret_cast<const unsigned char*>(transcript.data()),
         transcript.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
  }
};

std::string b64(const std::string& bytes) {
  return store::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

class PairingTest : public testing::StoreTest {
 protected:
  // The base class goes first because data_dir() is used below. Bridge and pairing state outlive a
  // single test, so both are cleared before this test's own file is set.
  void SetUp() override {
    StoreTest::SetUp();
    reset_bridge_state();
    reset_pairing_state();
    use_pairings_file(data_dir() / kPairingsFile);
  }
  void TearDown() override {
    reset_bridge_state();
    reset_pairing_state();
  }

  // Asks to pair; the pairing id and the host's point.
  std::pair<std::string, std::string> ask(const ExtensionSide& ext, const std::string& name = "Chromium 156") {
    const std::string answer = serve(request("POST", "/api/tq-bridge/pair", Json{{"publicKey", b64(ext.point())}, {"name", name}}.dump()));
    EXPECT_EQ(status_of(answer), "200 OK");
    const Json body = body_of(answer);
    const auto point = store::base64_decode(body["publicKey"].get<std::string>());
    return {body["pairingId"], std::string(point->begin(), point->end())};
  }
  std::string poll(const std::string& client, const std::string& key, std::uint64_t at = 0) {
    // The query is part of what is signed, so one string serves for both the signature and the
    // request line.
    const std::string target = "/api/tq-bridge/poll?extVer=0.1.0";
    return serve(request("GET", target, "", signature_headers_for_tests(client, key, "GET", target, "", at ? at : wall_now())));
  }
};

TEST_F(PairingTest, ConfirmedInTheAppTheBrowserPollsWithTheKeyBothSidesDerived) {
  ExtensionSide ext;
  // The control character after "Chromium" has to be gone from the name the app lists.
  const auto [pairing_id, host_point] = ask(ext, "Chromium\x01 on this desk");
  Json list = call("list_browser_pairings").value;
  ASSERT_EQ(list["pending"].size(), 1u);
  EXPECT_EQ(list["pending"][0]["name"], "Chromium on this desk");
  const std::string code = list["pending"][0]["code"];
  // Both sides compute the code from the two public points, extension first, so a swapped key
  // would show up as different codes.
  EXPECT_EQ(code, pairing_code(ext.point(), host_point)) << "the extension shows the same code";
  EXPECT_EQ(code.size(), 6u);

  EXPECT_EQ(body_of(serve(request("GET", "/api/tq-bridge/pair?id=" + pairing_id)))["state"], "pending");
  const std::string unpaired = serve(request("GET", "/api/tq-bridge/poll"));
  EXPECT_EQ(status_of(unpaired), "401 Unauthorized");
  EXPECT_FALSE(bridge_status(wall_now()).online) << "an unpaired poll is no contact";

  ASSERT_TRUE(call("confirm_browser_pairing", R"({"id":")" + pairing_id + R"("})").ok);
  const Json confirmed = body_of(serve(request("GET", "/api/tq-bridge/pair?id=" + pairing_id)));
  EXPECT_EQ(confirmed["state"], "confirmed");
  const std::string client = confirmed["clientId"];
  // The client id is handed out with the first "confirmed" answer only, so the extension has to
  // keep it from there.
  EXPECT_EQ(body_of(serve(request("GET", "/api/tq-bridge/pair?id=" + pairing_id)))["state"], "unknown") << "told once";

  const std::string key = ext.derive(host_point);
  Handoff h;
  h.url = "https://a.com";
  h.host = "a.com";
  h.password = "pw";
  h.mode = "launch";
  // Queued before the signed poll, so that the poll proves it delivers credentials and not merely
  // a 200.
  queue_handoff(h, wall_now(), 1);
  const std::string answer = poll(client, key);
  ASSERT_EQ(status_of(answer), "200 OK");
  EXPECT_EQ(body_of(answer)["handoffs"][0]["password"], "pw");
  EXPECT_TRUE(bridge_status(wall_now()).online);

  // The key is kept for the next start, readable by the user only.
  const fs::path file = data_dir() / kPairingsFile;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Acts as a restart: the pairings in memory are dropped, so the next poll can succeed only with
  // the key from the file.
  reset_pairing_state();
  EXPECT_EQ(status_of(poll(client, key)), "200 OK");
  list = call("list_browser_pairings").value;
  ASSERT_EQ(list["paired"].size(), 1u);
  EXPECT_EQ(list["paired"][0]["id"], client);
  EXPECT_EQ(list["pending"].size(), 0u);

  // Removed in the app's settings: nothing more for that browser.
  EXPECT_EQ(call("remove_browser_pairing", R"({"id":")" + client + R"("})").value, true);
  EXPECT_EQ(status_of(poll(client, key)), "401 Unauthorized");
  // Checked once more after a simulated restart, since a removal that never reached the file would
  // bring the pairing back here.
  reset_pairing_state();
  EXPECT_EQ(status_of(poll(client, key)), "401 Unauthorized");
}

TEST_F(PairingTest, SignedRequestsAreRefusedWhenForgedStaleReplayedOrUnknown) {
  pair_browser_for_tests("c1", std::string(32, 'k'));
  const std::string key(32, 'k');
  const auto now = wall_now();
  const std::string target = "/api/tq-bridge/poll";
  // Used by the first two cases, which must run in this order: the second is refused only because
  // the first has used the signature up. The other cases sign with a time of their own, now + 1
  // and so on, so none is refused as a replay by accident.
  const std::string good = signature_headers_for_tests("c1", key, "GET", target, "", now);
  // Each refusal differs from a valid request in one respect, such as key, client, query, body or
  // time. Times 31000 ms off are refused in both directions, and a second X-Tq-Client line is
  // refused even with the same value. A lower-case method still matches a signature made for GET.
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"good", request("GET", target, "", good), "200 OK"},
      {"replayed", request("GET", target, "", good), "401 Unauthorized"},
      {"method in other case signs the same", request("get", target, "", signature_headers_for_tests("c1", key, "GET", target, "", now + 1)), "200 OK"},
      {"other key", request("GET", target, "", signature_headers_for_tests("c1", std::string(32, 'x'), "GET", target, "", now + 2)), "401 Unauthorized"},
      {"unknown client", request("GET", target, "", signature_headers_for_tests("c2", key, "GET", target, "", now + 3)), "401 Unauthorized"},
      {"other target", request("GET", target + "?extVer=9", "", signature_headers_for_tests("c1", key, "GET", target, "", now + 4)), "401 Unauthorized"},
      {"stale", request("GET", target, "", signature_headers_for_tests("c1", key, "GET", target, "", now - 31000)), "401 Unauthorized"},
      {"from the future", request("GET", target, "", signature_headers_for_tests("c1", key, "GET", target, "", now + 31000)), "401 Unauthorized"},
      {"body changed", request("POST", "/api/tq-bridge/ack", R"({"ids":["b"]})",
                               signature_headers_for_tests("c1", key, "POST", "/api/tq-bridge/ack", R"({"ids":["a"]})", now + 5)), "401 Unauthorized"},
      {"ack signed", request("POST", "/api/tq-bridge/ack", R"({"ids":["a"]})",
                             signature_headers_for_tests("c1", key, "POST", "/api/tq-bridge/ack", R"({"ids":["a"]})", now + 6)), "200 OK"},
      {"doubled header", request("GET", target, "", signature_headers_for_tests("c1", key, "GET", target, "", now + 7) + "X-Tq-Client: c1\r\n"), "401 Unauthorized"},
      {"no headers", request("GET", target), "401 Unauthorized"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(serve(c.request)), c.status) << c.name;
}

TEST_F(PairingTest, RefusedExpiredAndMalformedRequestsPairNothing) {
  ExtensionSide ext;
  const auto [refused_id, host_point] = ask(ext);
  ASSERT_TRUE(call("confirm_browser_pairing", R"({"id":")" + refused_id + R"(","accept":false})").ok);
  EXPECT_EQ(body_of(serve(request("GET", "/api/tq-bridge/pair?id=" + refused_id)))["state"], "refused");
  EXPECT_EQ(call("list_browser_pairings").value["pending"].size(), 0u);
  // A refused request can no longer be confirmed, and the app reports it like an expired one.
  EXPECT_EQ(call("confirm_browser_pairing", R"({"id":")" + refused_id + R"("})").error, "配对请求已过期，请在浏览器插件中重新发起配对");

  // The same browser asking again replaces its earlier request.
  ask(ext);
  // The same key pair asks twice, so one pending entry must be left, not two.
  ask(ext);
  EXPECT_EQ(call("list_browser_pairings").value["pending"].size(), 1u);

  // The bodies fail at different stages: not JSON, a key far too short for a point, and one of the
  // right length and prefix that is still no valid point.
  for (const std::string& body : {std::string("nope"), std::string(R"({"publicKey":"AAAA"})"),
                                 Json{{"publicKey", b64(std::string(65, '\x04'))}}.dump()})  // not a point on the curve
    EXPECT_EQ(status_of(serve(request("POST", "/api/tq-bridge/pair", body))), "400 Bad Request") << body;
  // A web page cannot even ask.
  EXPECT_EQ(status_of(serve("POST /api/tq-bridge/pair HTTP/1.1\r\nHost: 127.0.0.1:37892\r\nOrigin: https://evil.example\r\n"
                            "Content-Length: 2\r\n\r\n{}")),
            "403 Forbidden");
  // Neither a refusal nor a request left waiting may write the pairings file.
  EXPECT_FALSE(fs::exists(data_dir() / kPairingsFile));
}

}  // namespace
}  // namespace tessary
