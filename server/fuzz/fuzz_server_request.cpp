// libFuzzer target for the server's request handling: any method and path of the
// route table, any headers and body, with or without a valid login. Checks that
// every answer is one of the protocol's, with a JSON body that says success only
// for 2xx, and that a stored backup comes back with the checksum of its text.
//
// Input: byte 0 picks the route, byte 1 holds flags, then header lines
// ("name: value") up to an empty line, then the body.
#include <functional>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api.h"
#include "credentials.h"
#include "db.h"

namespace {

using namespace tessary::server;

struct Target {
  std::string_view method, path;
};
constexpr Target kTargets[] = {
    {"GET", "/api/v1/vault/health"},        {"POST", "/api/v1/vault/auth/register"},
    {"POST", "/api/v1/vault/auth/login"},   {"GET", "/api/v1/vault/auth/profile"},
    {"POST", "/api/v1/vault/auth/profile"}, {"POST", "/api/v1/vault/auth/password"},
    {"GET", "/api/v1/vault/backup"},        {"POST", "/api/v1/vault/backup"},
    {"OPTIONS", "/api/v1/vault/backup"},    {"DELETE", "/api/v1/vault/backup"},
    {"GET", "/api/v1/vault/../backup"},     {"POST", ""},
};
constexpr int kAllowedStatus[] = {200, 204, 400, 401, 403, 404, 405, 409, 413, 429};

std::filesystem::path scratch;
std::unique_ptr<Database> db;
std::unique_ptr<App> app;
std::string token;
std::int64_t clock_ms = 1'750'000'000'000;

void check(bool condition) {
  if (!condition) std::abort();
}

Response call(std::string_view method, std::string_view path, std::string_view body, const std::string& bearer,
              Fields headers = {}, Fields query = {}) {
  Request r{.method = method, .path = path, .body = body, .peer_address = "192.0.2.1", .headers = std::move(headers),
            .query = std::move(query)};
  if (!bearer.empty()) r.headers.emplace_back("authorization", "Bearer " + bearer);
  return handle_request(*app, r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = std::filesystem::temp_directory_path() / ("tessary-fuzz-server-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  std::atexit([] {
    app.reset();
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  db = Database::open((scratch / "fuzz.sqlite3").string(), 1);
  db->exec("PRAGMA synchronous=OFF");  // speed; durability is not what is fuzzed
  Settings settings;
  settings.hash_cost = HashCost::minimal;
  settings.registrations_per_address = 1'000'000'000;
  settings.login_failures_per_account = settings.login_failures_per_address = 1'000'000'000;
  app = std::make_unique<App>(App{settings, *db, [] { return clock_ms; }});
  const Response registered =
      call("POST", "/api/v1/vault/auth/register", R"({"username":"fuzz","password":"fuzz-password"})", "");
  token = Json::parse(registered.body).at("data").at("token");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Target& target = kTargets[data[0] % std::size(kTargets)];
  const std::uint8_t flags = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

  Fields headers;
  const auto split = rest.find("\n\n");
  std::string_view header_text = split == std::string_view::npos ? std::string_view() : rest.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? rest : rest.substr(split + 2);
  while (!header_text.empty()) {
    const auto end = header_text.find('\n');
    const std::string_view line = header_text.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    header_text = end == std::string_view::npos ? std::string_view() : header_text.substr(end + 1);
  }
  Fields query;
  if (flags & 2) query.emplace_back("metaOnly", "1");
  app->settings.trust_proxy = flags & 4;
  clock_ms += flags & 8 ? 1000 : 0;

  const Response res = call(target.method, target.path, body, flags & 1 ? token : "", std::move(headers), std::move(query));
  check(std::find(std::begin(kAllowedStatus), std::end(kAllowedStatus), res.status) != std::end(kAllowedStatus));
  if (res.status == 204) return check(res.body.empty()), 0;
  const Json answer = Json::parse(res.body, nullptr, false);
  check(answer.is_object() && answer.contains("success") && answer["success"].is_boolean());
  check(answer["success"].get<bool>() == (res.status < 300));

  // A password change ends every other login, this input's own included.
  if (res.status == 200 && target.path == "/api/v1/vault/auth/password" && (flags & 1)) {
    token = answer["data"]["token"].get<std::string>();
  }
  // A store that went through is read back as stored, under the checksum of its text.
  if (res.status == 200 && target.path == "/api/v1/vault/backup" && target.method == "POST") {
    const Response fetched = call("GET", "/api/v1/vault/backup", "", token);
    const auto stored = nlohmann::ordered_json::parse(fetched.body);
    // The server keeps the text as sent; a re-dump matches it only when no object repeats a key
    // and the blob was sent in its compact form (no white space between tokens).
    std::size_t keys_seen = 0;
    const auto sent = nlohmann::ordered_json::parse(body, [&](int, nlohmann::ordered_json::parse_event_t ev, nlohmann::ordered_json&) {
      if (ev == nlohmann::ordered_json::parse_event_t::key) ++keys_seen;
      return true;
    }, false);
    std::size_t members = 0;
    std::function<void(const nlohmann::ordered_json&)> count = [&](const nlohmann::ordered_json& j) {
      if (j.is_object()) members += j.size();
      if (j.is_structured()) for (const auto& v : j) count(v);
    };
    count(sent);
    const bool sent_compact = sent.is_object() && sent.contains("encryptedBlob") &&
                              body.find(sent["encryptedBlob"].dump()) != std::string_view::npos;
    if (keys_seen == members && sent_compact) check(sha256_hex(stored["data"]["encryptedBlob"].dump()) == stored["data"]["payloadSha256"]);
    check(stored["data"]["payloadSha256"].get<std::string>() == answer["data"]["payloadSha256"].get<std::string>());
  }
  return 0;
}
