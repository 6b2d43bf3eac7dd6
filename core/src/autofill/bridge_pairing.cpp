/*
 * Pairs browser extensions with the app and checks the signatures on their later requests. A
 * pairing request runs a key agreement and leaves a pending entry; confirming that entry copies
 * its key into the paired list and saves the list, and the extension learns its client id by
 * asking for the state. Requests are then checked against the paired keys and a list of signatures
 * already used. All of this lives in one process-wide state behind a mutex. Functions ending in
 * _locked expect the caller to hold that mutex, and the paired list is read from its file on first
 * need.
 */
#include "autofill/bridge_pairing.h"

#include <glib.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "autofill/bridge_http.h"
#include "autofill/clock.h"
#include "store/file_io.h"
#include "store/vault_blob.h"

namespace tessary::autofill {

namespace {

namespace fs = std::filesystem;

// One format byte followed by the 32-byte x and y coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t kPointBytes = 65;  // uncompressed P-256 point
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxNameChars = 64;
// Different labels keep the key and code computations apart although both cover the same two
// points. They are hashed, so changing either one breaks agreement with an extension that uses the
// present text.
constexpr std::string_view kKeyLabel = "tessary-bridge-key\n";
constexpr std::string_view kCodeLabel = "tessary-bridge-code\n";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A string whose bytes are wiped when it goes.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  Secret(const Secret&) = default;
  // The old bytes are wiped before the assignment, which may free their buffer or leave a tail
  // behind. Because copy operations are declared, there is no implicit move: moving a struct that
  // holds a Secret copies the bytes, and the source still wipes its own.
  Secret& operator=(const Secret& o) {
    if (this != &o) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      bytes = o.bytes;
    }
    return *this;
  }
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// One request on its way through pairing. It starts as Pending and becomes Confirmed or Refused by
// the user's choice; the entry then stays only so that the extension can fetch the outcome.
// client_id is empty until confirmation.
struct PendingPairing {
  std::string id, name, origin, code, client_id;
  std::string extension_key, host_key;  // raw points
  Secret key;
  std::uint64_t requested_ms = 0;
  enum class State { Pending, Confirmed, Refused } state = State::Pending;
};

struct PairedBrowser {
  std::string id, name, origin;
  Secret key;
  // last_seen_ms is not written to the file, so it starts at 0 again after a reload.
  std::uint64_t paired_ms = 0, last_seen_ms = 0;
};

// Every field is guarded by mutex. Entries in pending are appended at the back, so the front one
// is the oldest.
struct PairingState {
  std::mutex mutex;
  bool loaded = false;
  std::vector<PairedBrowser> paired;
  std::vector<PendingPairing> pending;
  std::deque<std::pair<std::uint64_t, std::string>> seen;  // (expiry, signature) for replays
  fs::path file;  // empty: kept in memory only
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once. Callers still have to lock the mutex.
PairingState& state() {
  static PairingState s;
  return s;
}

// The result has two digits per byte, so 16 bytes give 32 characters. Throws CommandError when the
// generator fails, so a caller never gets a predictable id.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw CommandError("系统随机数源不可用");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

// Returns the raw 32-byte MAC, not hex; callers that need text pass it through hex().
std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char out[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  std::string result(reinterpret_cast<char*>(out), length);
  OPENSSL_cleanse(out, sizeof out);
  return result;
}

std::string b64(std::string_view bytes) {
  return store::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Builds a public key object from the raw point, or returns null when the bytes do not form a
// valid one.
Pkey peer_key(std::string_view point) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // The parameter constructors take non-const pointers and store them without copying, so group
  // and copy are local mutable buffers that must outlive the fromdata call.
  char group[] = "prime256v1";
  std::string copy(point);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  Pkey owned(key);
  // fromdata does not check that the point lies on the curve.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return owned;
}

// Our key pair's public point and the key shared with the peer's point.
std::optional<std::pair<std::string, Secret>> agree(std::string_view peer_point) {
  Pkey peer = peer_key(peer_point);
  if (!peer) return std::nullopt;
  // The key pair is new for each request and freed on return, so only the derived key outlives
  // this function.
  Pkey own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!own) return std::nullopt;
  std::string own_point(kPointBytes, '\0');
  std::size_t point_size = 0;
  if (EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(own_point.data()), own_point.size(), &point_size) != 1 ||
      point_size != kPointBytes)
    return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::size_t shared_size = 0;
  // The first derive call has no output buffer and only reports the size needed; the second one
  // fills the buffer.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &shared_size) != 1)
    return std::nullopt;
  Secret shared(std::string(shared_size, '\0'));
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.bytes.data()), &shared_size) != 1) return std::nullopt;
  shared.bytes.resize(shared_size);
  // The order is label, extension point, host point. The other side must hash the same order to
  // reach the same key, and including both points ties the key to this exact exchange.
  std::string transcript(kKeyLabel);
  transcript.append(peer_point).append(own_point);
  return std::pair{own_point, Secret(hmac_sha256(shared.bytes, transcript))};
}

void load_locked(PairingState& s) {
  if (s.loaded) return;
  // Set before reading, so a missing or unreadable file is not tried again on every request.
  s.loaded = true;
  std::string detail;
  if (s.file.empty()) return;
  const auto text = store::read_text_file(s.file, &detail);
  if (!text) return;
  // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object test
  // below.
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("browsers") || !doc["browsers"].is_array()) return;
  for (const auto& b : doc["browsers"]) {
    if (!b.is_object()) continue;
    PairedBrowser browser;
    browser.id = b.value("id", "");
    browser.name = b.value("name", "");
    browser.origin = b.value("origin", "");
    browser.paired_ms = b.value("pairedAt", std::uint64_t{0});
    const auto key = store::base64_decode(b.value("key", ""));
    // An entry without an id or with a key of the wrong length is skipped, and the rest still
    // load.
    if (browser.id.empty() || !key || key->size() != kKeyBytes) continue;
    browser.key = Secret(std::string(key->begin(), key->end()));
    s.paired.push_back(std::move(browser));
  }
}

// Replaced whole through the store's writer (user-only access, never half written).
std::optional<std::string> save_locked(const PairingState& s) {
  nlohmann::ordered_json doc{{"version", 1}, {"browsers", nlohmann::ordered_json::array()}};
  for (const auto& b : s.paired)
    doc["browsers"].push_back({{"id", b.id}, {"name", b.name}, {"origin", b.origin}, {"key", b64(b.key.bytes)},
                               {"pairedAt", b.paired_ms}});
  // With no file named, nothing is written and this counts as success, so pairings work in memory
  // alone.
  if (s.file.empty()) return std::nullopt;
  std::string text = doc.dump(2);
  auto error = store::write_file_replacing(s.file, text);
  // The text contains the keys in base64, so this buffer is wiped once it has been written.
  OPENSSL_cleanse(text.data(), text.size());
  return error;
}

// Expired requests go whatever their state, so an outcome nobody fetched disappears too.
// Signatures are removed from the front only: one that expires out of order stays a little longer
// but is never dropped early.
void prune_pending_locked(PairingState& s, std::uint64_t now) {
  std::erase_if(s.pending, [now](const PendingPairing& p) { return p.requested_ms + kPairingRequestLifetimeMs <= now; });
  while (!s.seen.empty() && s.seen.front().first <= now) s.seen.pop_front();
}

// The name must be given in lower case. A header that appears twice gives an empty string, just
// like a missing one, so a request with two conflicting values fails its check instead of having
// one picked.
std::string header(const HttpRequest& request, std::string_view name) {
  std::string found;
  int count = 0;
  for (const auto& [key, value] : request.headers)
    if (store::ascii_lower(key) == name) {
      found = value;
      ++count;
    }
  return count == 1 ? found : std::string();
}

// Returns the first match as sent, without percent-decoding; the hex ids looked up here need none.
// For "a=1&id=ff" and "id", the first part is passed over, the query shrinks to "id=ff" and the
// result is "ff".
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Up to 64 characters, control characters dropped.
std::string clean_name(std::string_view raw) {
  std::string name = store::trim(raw);
  if (!store::valid_utf8(name)) return "浏览器插件";
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < kMaxNameChars;) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The lead byte gives the length of the UTF-8 sequence, which is reliable because the text was
    // validated above. Whole sequences are copied, so the limit cannot cut a character in half.
    // Dropped control characters count toward the limit as well.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x20 && lead != 0x7F) out.append(name, i, len);
    i += len;
    ++chars;
  }
  return out.empty() ? "浏览器插件" : out;
}

// The signed text is method, target, time and body joined by newlines, for example
// "GET\n/api/tq-bridge/status\n1000\n" with an empty body. The time goes in as the text that was
// sent, not as a reformatted number, so both sides hash identical bytes.
std::string request_signature(std::string_view key, std::string_view method, std::string_view target,
                              std::string_view time_text, std::string_view body) {
  std::string message;
  for (char c : method) message.push_back(static_cast<char>(g_ascii_toupper(c)));
  message.append("\n").append(target).append("\n").append(time_text).append("\n").append(body);
  const std::string mac = hmac_sha256(key, message);
  return hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

}  // namespace

// Reads the first four digest bytes as a big-endian number and keeps its last six decimal digits,
// padded with zeros. A digest starting 00 0F 42 47 is 1000007, which gives "000007". Swapping the
// two points changes the code.
std::string pairing_code(std::string_view extension_key, std::string_view host_key) {
  std::string transcript(kCodeLabel);
  transcript.append(extension_key).append(host_key);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(transcript.data()), transcript.size(), digest);
  const std::uint32_t value = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | digest[3];
  char code[8];
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % 1000000u));
  return code;
}

std::optional<std::string> begin_pairing(std::string_view body, std::string_view origin, std::uint64_t now) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("publicKey") || !parsed["publicKey"].is_string()) return std::nullopt;
  const auto point = store::base64_decode(parsed["publicKey"].get<std::string>());
  // Checked before the key agreement, since the transcript and the stored key assume a point of
  // exactly this size.
  if (!point || point->size() != kPointBytes) return std::nullopt;
  const std::string extension_key(point->begin(), point->end());
  auto agreed = agree(extension_key);
  if (!agreed) return std::nullopt;

  PendingPairing pending;
  try {
    pending.id = random_hex(16);
  } catch (const std::exception&) {
    // A failed random source is reported like a malformed request, so the exception does not reach
    // the caller.
    return std::nullopt;
  }
  pending.name = clean_name(parsed.contains("name") && parsed["name"].is_string() ? parsed["name"].get<std::string>() : "");
  pending.origin = std::string(origin);
  pending.extension_key = extension_key;
  pending.host_key = agreed->first;
  pending.key = agreed->second;
  pending.code = pairing_code(extension_key, agreed->first);
  pending.requested_ms = now;
  const std::string answer = nlohmann::ordered_json{{"ok", true}, {"pairingId", pending.id}, {"publicKey", b64(pending.host_key)}}.dump();

  // The key agreement and the code are finished before the lock is taken, so that work does not
  // hold up other requests.
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  prune_pending_locked(s, now);
  // A browser that asks again replaces its earlier request; a flood pushes out the oldest.
  std::erase_if(s.pending, [&](const PendingPairing& p) {
    return p.state == PendingPairing::State::Pending && !origin.empty() && p.origin == origin;
  });
  // The limit counts entries in any state, and the front is the oldest because new ones go to the
  // back.
  if (s.pending.size() >= kMaxPendingPairings) s.pending.erase(s.pending.begin());
  s.pending.push_back(std::move(pending));
  return answer;
}

// Pending can be asked for repeatedly, but a final outcome is given once: its entry is then
// erased, and the next query gets "unknown", as an expired or invented id does.
std::string pairing_state(std::string_view query, std::uint64_t now) {
  const std::string id = query_value(query, "id");
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  prune_pending_locked(s, now);
  const auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingPairing& p) { return !id.empty() && p.id == id; });
  nlohmann::ordered_json answer{{"ok", true}};
  if (it == s.pending.end()) {
    answer["state"] = "unknown";
  } else if (it->state == PendingPairing::State::Pending) {
    answer["state"] = "pending";
  } else if (it->state == PendingPairing::State::Refused) {
    answer["state"] = "refused";
    s.pending.erase(it);
  } else {
    answer["state"] = "confirmed";
    answer["clientId"] = it->client_id;
    s.pending.erase(it);  // told once; the extension derived the key itself
  }
  return answer.dump();
}

bool authenticate_request(const HttpRequest& request, std::uint64_t now) {
  const std::string client = header(request, "x-tq-client");
  const std::string time_text = header(request, "x-tq-time");
  // Lower case matches what hex() produces, and it stops the same signature in other letter case
  // from passing as a new one in the replay list.
  const std::string signature = store::ascii_lower(header(request, "x-tq-signature"));
  if (client.empty() || time_text.empty() || signature.size() != 64) return false;
  std::uint64_t stamp = 0;
  const auto [ptr, ec] = std::from_chars(time_text.data(), time_text.data() + time_text.size(), stamp);
  // The whole text must be a number, so "12x" is refused even though its leading digits parse.
  if (ec != std::errc() || ptr != time_text.data() + time_text.size()) return false;
  if (stamp + kSignatureWindowMs < now || stamp > now + kSignatureWindowMs) return false;

  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  prune_pending_locked(s, now);
  const auto it = std::find_if(s.paired.begin(), s.paired.end(), [&](const PairedBrowser& b) { return b.id == client; });
  if (it == s.paired.end()) return false;
  const std::string expected = request_signature(it->key.bytes, request.method, request.target, time_text, request.body);
  // The comparison takes the same time wherever the first difference lies. Both sides are 64
  // characters, as the length was checked above.
  if (CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) return false;
  if (std::any_of(s.seen.begin(), s.seen.end(), [&](const auto& e) { return e.second == signature; })) return false;
  // Recorded only after the signature has checked out, so forged requests cannot fill the list.
  // The entry outlives the time window: a stamp of 100000 is accepted until 130000 and remembered
  // until 160000.
  s.seen.emplace_back(stamp + 2 * kSignatureWindowMs, signature);
  it->last_seen_ms = now;
  return true;
}

// Naming the current file again changes nothing. A different file drops the paired list held in
// memory and has it read from the new place on next use; pending requests and seen signatures
// stay.
void use_pairings_file(const std::filesystem::path& file) {
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file == file) return;
  s.file = file;
  s.loaded = false;
  s.paired.clear();
}

// Decided requests are left out, since they only wait for the extension to fetch them. The keys
// are not part of the result.
Json list_pairings() {
  PairingState& s = state();
  const std::uint64_t now = now_ms();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  prune_pending_locked(s, now);
  Json pending = Json::array(), paired = Json::array();
  for (const auto& p : s.pending)
    if (p.state == PendingPairing::State::Pending)
      pending.push_back({{"id", p.id}, {"name", p.name}, {"code", p.code}, {"requestedAt", p.requested_ms}});
  for (const auto& b : s.paired)
    paired.push_back({{"id", b.id}, {"name", b.name}, {"pairedAt", b.paired_ms}, {"lastSeenAt", b.last_seen_ms}});
  return Json{{"pending", pending}, {"paired", paired}};
}

void confirm_pairing(const std::string& id, bool accept) {
  PairingState& s = state();
  const std::uint64_t now = now_ms();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  prune_pending_locked(s, now);
  // A request already confirmed or refused counts as gone, so a second decision cannot pair the
  // browser twice.
  const auto it = std::find_if(s.pending.begin(), s.pending.end(),
                               [&](const PendingPairing& p) { return p.id == id && p.state == PendingPairing::State::Pending; });
  if (it == s.pending.end()) throw CommandError("配对请求已过期，请在浏览器插件中重新发起配对");
  // Refusing comes before the limit check, so it works even when the paired list is full.
  if (!accept) {
    it->state = PendingPairing::State::Refused;
    return;
  }
  if (s.paired.size() >= kMaxPairedBrowsers) throw CommandError("已配对的浏览器过多，请先在设置中移除不再使用的浏览器");
  PairedBrowser browser;
  browser.id = random_hex(12);
  browser.name = it->name;
  browser.origin = it->origin;
  browser.key = it->key;
  browser.paired_ms = now;
  s.paired.push_back(browser);
  if (auto error = save_locked(s)) {
    // Undoes the addition, so memory matches the file. The request is still Pending here and can
    // be confirmed again.
    s.paired.pop_back();
    throw CommandError("保存配对信息失败：" + *error);
  }
  it->state = PendingPairing::State::Confirmed;
  it->client_id = browser.id;
  // Assigning an empty Secret wipes the pending copy; the paired entry now holds the key.
  it->key = Secret();
}

bool remove_pairing(const std::string& id) {
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  const auto it = std::find_if(s.paired.begin(), s.paired.end(), [&](const PairedBrowser& b) { return b.id == id; });
  if (it == s.paired.end()) return false;
  // Copied before the erase so that the entry can be put back if the file cannot be written. It
  // returns at the end of the list, so its position may change.
  PairedBrowser removed = *it;
  s.paired.erase(it);
  if (auto error = save_locked(s)) {
    s.paired.push_back(removed);
    throw CommandError("保存配对信息失败：" + *error);
  }
  return true;
}

void pair_browser_for_tests(std::string id, std::string key) {
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  // Marks the list as loaded so that the next use does not read the file and add its entries.
  s.loaded = true;
  PairedBrowser browser;
  browser.id = std::move(id);
  browser.name = "test";
  browser.key = Secret(std::move(key));
  s.paired.push_back(std::move(browser));
}

// Signs with the same function the check uses, so the result passes authenticate_request when the
// client is paired with this key, the time is within the window and the signature is new.
std::string signature_headers_for_tests(std::string_view client, std::string_view key, std::string_view method,
                                        std::string_view target, std::string_view body, std::uint64_t time_ms) {
  const std::string time_text = std::to_string(time_ms);
  return "X-Tq-Client: " + std::string(client) + "\r\nX-Tq-Time: " + time_text +
         "\r\nX-Tq-Signature: " + request_signature(key, method, target, time_text, body) + "\r\n";
}

// The file path is kept and loaded is cleared, which is what makes the next use read the file
// again.
void reset_pairing_state() {
  PairingState& s = state();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
  s.paired.clear();
  s.pending.clear();
  s.seen.clear();
}

}  // namespace tessary::autofill
