/*
 * Turns vault items into the encrypted text of the vault file and back. Sealing serializes the
 * items to compact JSON, encrypts that with AES-256-GCM and wraps the Base64 parts in an outer
 * JSON object. Opening runs the other way in a fixed order: parse_vault_blob, decode_vault_blob,
 * derive_vault_key with the decoded salt and iteration count, then open_vault. Parsers answer
 * malformed input with an empty optional, while the random, key and cipher steps throw
 * CommandError. Nothing is kept between calls, so the caller holds the key, salt and items.
 */
#include "store/vault_blob.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/dispatcher.h"

namespace tessary::store {

namespace {

using json = nlohmann::ordered_json;
using ordered_json = nlohmann::ordered_json;

// Frees the context on every exit, including the throws in the middle of seal_vault and
// open_vault.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Plaintext that is zeroed before its memory is released.
struct WipedBytes {
  std::string bytes;
  // OPENSSL_cleanse is used because a plain memset on a dying buffer may be optimized away.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Takes the oldest queued error and drops the rest, so leftovers do not show up as the detail of a
// later failure.
std::string openssl_detail() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "random source unavailable";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// An absent member counts as success and leaves out at its default. A present member of another
// type, null included, fails.
bool read_text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Accepts both integer forms the JSON library keeps; negatives and floats such as 1.0 fail. The
// range is checked after out is written, so out means nothing when the answer is false.
bool as_unsigned(const json& value, std::uint64_t max, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return false;
  }
  return out <= max;
}

// The field's own type sets the limit: 4294967296 fits a 64-bit created but is refused for the
// 32-bit use_count. The value goes through a local, so out stays unchanged on failure.
template <typename T>
bool read_number(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  std::uint64_t value = 0;
  if (!as_unsigned(*it, std::numeric_limits<T>::max(), value)) return false;
  out = static_cast<T>(value);
  return true;
}

// Presence has to be tested separately because read_number reports an absent member as success.
template <typename T>
bool require_number(const json& object, const char* key, T& out) {
  return object.contains(key) && read_number(object, key, out);
}

// An empty string still passes; only absence or a wrong type fails.
bool require_text(const json& object, const char* key, std::string& out) {
  return object.contains(key) && read_text(object, key, out);
}

// The replace handler turns invalid UTF-8 into U+FFFD instead of throwing. A JSON exception is not
// a CommandError, so during a save under the session lock it would poison that lock.
std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// OpenSSL's update calls take int lengths; feed large buffers in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

}  // namespace

VaultKey::~VaultKey() { wipe(); }
void VaultKey::wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Runs the full conversion, so the argument validator and the upsert command cannot disagree on
// what an item is.
bool is_vault_item_record(const json& value) { return vault_item_from_json(value).has_value(); }

// Members with unknown names are ignored and do not survive the next save. The first member of a
// wrong type rejects the whole item.
std::optional<VaultItem> vault_item_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  VaultItem item;
  const bool texts_ok = read_text(value, "id", item.id) && read_text(value, "title", item.title) &&
                        read_text(value, "kind", item.kind) && read_text(value, "username", item.username) &&
                        read_text(value, "password", item.password) && read_text(value, "url", item.url) &&
                        read_text(value, "notes", item.notes) && read_text(value, "totp", item.totp);
  if (!texts_ok) return std::nullopt;
  if (auto it = value.find("tags"); it != value.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json& tag : *it) {
      if (!tag.is_string()) return std::nullopt;
      item.tags.push_back(tag.get<std::string>());
    }
  }
  if (!read_number(value, "created", item.created) || !read_number(value, "updated", item.updated) ||
      !read_number(value, "last_used", item.last_used) || !read_number(value, "use_count", item.use_count))
    return std::nullopt;
  return item;
}

// ordered_json keeps insertion order, so the order of these assignments is the order in the
// output. A new field needs a line here and in vault_item_from_json, or it is lost on a round
// trip.
ordered_json vault_item_to_json(const VaultItem& item) {
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  out["title"] = item.title;
  out["kind"] = item.kind;
  out["username"] = item.username;
  out["password"] = item.password;
  out["url"] = item.url;
  out["notes"] = item.notes;
  out["totp"] = item.totp;
  out["tags"] = item.tags;
  out["created"] = item.created;
  out["updated"] = item.updated;
  out["last_used"] = item.last_used;
  out["use_count"] = item.use_count;
  return out;
}

// Starting from json::array() makes an empty list come out as [] rather than null.
json vault_items_to_json(const std::vector<VaultItem>& items) {
  json out = json::array();
  for (const VaultItem& item : items) out.push_back(vault_item_to_json(item));
  return out;
}

std::string serialize_vault_data(const std::vector<VaultItem>& items, std::uint64_t created) {
  ordered_json out = ordered_json::object();
  // Set before the loop so that an empty vault writes "items":[]; a null there would be refused by
  // parse_vault_data.
  out["items"] = ordered_json::array();
  for (const VaultItem& item : items) out["items"].push_back(vault_item_to_json(item));
  out["created"] = created;
  return dump_compact(out);
}

std::string serialize_vault_data(const VaultData& data) { return serialize_vault_data(data.items, data.created); }

std::optional<VaultData> parse_vault_data(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value, which the is_object test below
  // rejects.
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  VaultData data;
  if (auto it = value.find("items"); it != value.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json& entry : *it) {
      auto item = vault_item_from_json(entry);
      // One bad entry fails the whole document. Skipping it would open a shorter list, and the
      // next save would make the loss permanent.
      if (!item) return std::nullopt;
      data.items.push_back(std::move(*item));
    }
  }
  if (!read_number(value, "created", data.created)) return std::nullopt;
  return data;
}

std::string serialize_vault_blob(const VaultBlob& blob) {
  ordered_json out = ordered_json::object();
  out["schema"] = blob.schema;
  out["version"] = blob.version;
  out["salt"] = blob.salt;
  out["iv"] = blob.iv;
  out["ciphertext"] = blob.ciphertext;
  out["iterations"] = blob.iterations;
  out["saved_at"] = blob.saved_at;
  return dump_compact(out);
}

// Unlike items, a blob has no optional members. An iterations value of 0 is accepted here and
// given its meaning in decode_vault_blob.
std::optional<VaultBlob> parse_vault_blob(std::string_view text) {
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  VaultBlob blob;
  if (!require_number(value, "schema", blob.schema) || !require_text(value, "version", blob.version) ||
      !require_text(value, "salt", blob.salt) || !require_text(value, "iv", blob.iv) ||
      !require_text(value, "ciphertext", blob.ciphertext) || !require_number(value, "iterations", blob.iterations) ||
      !require_number(value, "saved_at", blob.saved_at))
    return std::nullopt;
  return blob;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // A multiple of 3 bytes per piece keeps the pieces free of padding.
  constexpr std::size_t piece = 3 * (std::size_t{1} << 28);
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    const std::size_t n = std::min(piece, bytes.size() - pos);
    // The extra byte holds the NUL that EVP_EncodeBlock appends. Its return value leaves that NUL
    // out, so the resize below trims it: 16 salt bytes need a 25-byte buffer and give 24
    // characters.
    std::string chunk((n + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()), bytes.data() + pos,
                                        static_cast<int>(n));
    chunk.resize(static_cast<std::size_t>(written));
    out += chunk;
  }
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  // Counting goes up to 3 so that "===" is noticed and refused. For "TQ==" the count is 2: the
  // block decodes to 3 bytes and the final resize leaves 1.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Checked up front because EVP_DecodeBlock tolerates some surrounding whitespace. It also
  // refuses an '=' anywhere before the trailing padding.
  if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), in_alphabet))
    return std::nullopt;

  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  // A multiple of 4 never splits a Base64 group, and 2^30 still fits the int length.
  constexpr std::size_t piece = 4 * (std::size_t{1} << 28);
  for (std::size_t pos = 0; pos < text.size(); pos += piece) {
    const std::size_t n = std::min(piece, text.size() - pos);
    std::vector<unsigned char> chunk(n / 4 * 3);
    const int written = EVP_DecodeBlock(chunk.data(), reinterpret_cast<const unsigned char*>(text.data() + pos),
                                        static_cast<int>(n));
    if (written < 0) return std::nullopt;
    out.insert(out.end(), chunk.begin(), chunk.begin() + written);
  }
  // EVP_DecodeBlock counts padding as zero bytes.
  out.resize(out.size() - padding);
  return out;
}

void fill_random(std::span<unsigned char> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw CommandError("随机数生成失败：" + openssl_detail());
}

// The size tests come first in the chain, so no narrowing cast runs on a value above INT_MAX. On
// failure the key is zeroed, leaving no partial result to encrypt with.
void derive_vault_key(std::string_view password, std::span<const unsigned char> salt, std::uint32_t iterations,
                      VaultKey& out) {
  if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations > INT_MAX ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.bytes.size()), out.bytes.data()) != 1) {
    out.wipe();
    ERR_clear_error();
    throw CommandError("密钥派生失败");
  }
}

std::string seal_vault(const VaultKey& key, std::span<const unsigned char> salt, std::uint32_t iterations,
                       const std::vector<VaultItem>& items, std::uint64_t created, std::uint64_t saved_at) {
  WipedBytes plaintext{serialize_vault_data(items, created)};
  std::array<unsigned char, kVaultNonceSize> nonce{};
  // One session key serves many saves, and GCM loses its protection if a nonce repeats under the
  // same key, so each call draws a new one.
  fill_random(nonce);
  if (plaintext.bytes.size() > kVaultPlaintextLimit) throw CommandError("加密失败");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Layout is the ciphertext followed by the 16-byte tag; GCM adds no padding, so 100 plaintext
  // bytes give 116.
  std::vector<unsigned char> sealed(plaintext.bytes.size() + kVaultTagSize);
  int len = 0;
  // Order matters: choose the cipher, set the nonce length, then supply key and nonce. The update
  // with a null output feeds the associated data, which must precede the plaintext. Each step runs
  // only if the previous ones succeeded.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kVaultAad.data()),
                              static_cast<int>(kVaultAad.size())) == 1;
  std::size_t written = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.bytes.data());
  for (std::size_t pos = 0; ok && pos < plaintext.bytes.size(); pos += kChunk) {
    const std::size_t n = std::min(kChunk, plaintext.bytes.size() - pos);
    ok = EVP_EncryptUpdate(ctx.get(), sealed.data() + written, &len, in + pos, static_cast<int>(n)) == 1;
    written += static_cast<std::size_t>(len);
  }
  // GCM writes no bytes here, but the tag can only be fetched after this call.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), sealed.data() + written, &len) == 1;
  if (ok) written += static_cast<std::size_t>(len);
  // The length check guarantees that the tag lands exactly in the last 16 bytes, where open_vault
  // looks for it.
  ok = ok && written == plaintext.bytes.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kVaultTagSize),
                           sealed.data() + written) == 1;
  if (!ok) {
    ERR_clear_error();
    throw CommandError("加密失败");
  }

  // Schema and version keep the defaults of VaultBlob. Salt and iterations are stored in the clear
  // because unlocking needs them before it has a key.
  VaultBlob blob;
  blob.salt = base64_encode(salt);
  blob.iv = base64_encode(nonce);
  blob.ciphertext = base64_encode(sealed);
  blob.iterations = iterations;
  blob.saved_at = saved_at;
  return serialize_vault_blob(blob);
}

DecodedBlob decode_vault_blob(const VaultBlob& blob) {
  // Tested before any decoding, so a newer file asks for an upgrade instead of reporting damaged
  // fields.
  if (blob.schema >= 2) throw CommandError("保险箱由更高版本的客户端创建，请升级后再打开");
  DecodedBlob out;
  auto salt = base64_decode(blob.salt);
  if (!salt) throw CommandError("盐值解析失败");
  auto iv = base64_decode(blob.iv);
  if (!iv) throw CommandError("IV 解析失败");
  auto ciphertext = base64_decode(blob.ciphertext);
  if (!ciphertext) throw CommandError("密文解析失败");
  if (iv->size() != kVaultNonceSize) throw CommandError("IV 长度异常");
  out.salt = std::move(*salt);
  out.iv = std::move(*iv);
  out.ciphertext = std::move(*ciphertext);
  // The effective count is below kVaultIterations for a stored 0, so cmd_vault_unlock goes on to
  // re-key such a vault.
  out.iterations = blob.iterations == 0 ? kLegacyVaultIterations : blob.iterations;
  return out;
}

VaultData open_vault(const VaultKey& key, const DecodedBlob& blob) {
  static constexpr const char* kDecryptFailed = "解密失败：主口令错误或密文已被篡改";
  // Must precede the subtraction below, which would wrap around for a ciphertext shorter than the
  // tag.
  if (blob.ciphertext.size() < kVaultTagSize || blob.iv.size() != kVaultNonceSize) throw CommandError(kDecryptFailed);
  const std::size_t body = blob.ciphertext.size() - kVaultTagSize;
  std::array<unsigned char, kVaultTagSize> tag{};
  std::copy(blob.ciphertext.begin() + static_cast<std::ptrdiff_t>(body), blob.ciphertext.end(), tag.begin());

  WipedBytes plaintext;
  // Sized once before decrypting, so the plaintext stays in the one buffer that WipedBytes zeroes.
  plaintext.bytes.resize(body);
  auto* out = reinterpret_cast<unsigned char*>(plaintext.bytes.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(blob.iv.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), blob.iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kVaultAad.data()),
                              static_cast<int>(kVaultAad.size())) == 1;
  std::size_t written = 0;
  // Bytes written here are unauthenticated until the final call accepts the tag, so nothing may
  // read them before the ok test.
  for (std::size_t pos = 0; ok && pos < body; pos += kChunk) {
    const std::size_t n = std::min(kChunk, body - pos);
    ok = EVP_DecryptUpdate(ctx.get(), out + written, &len, blob.ciphertext.data() + pos, static_cast<int>(n)) == 1;
    written += static_cast<std::size_t>(len);
  }
  // The tag check inside the final call compares in constant time.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out + written, &len) == 1;
  // A wrong password and altered data look the same to GCM, hence one message for both. The throw
  // also zeroes whatever was decrypted.
  if (!ok) {
    ERR_clear_error();
    throw CommandError(kDecryptFailed);
  }

  auto data = parse_vault_data(plaintext.bytes);
  if (!data) throw CommandError("解密成功但内容格式异常");
  return std::move(*data);
}

// Zeroes the contents but keeps the lengths, so the item must be discarded or overwritten
// afterwards, as the delete and upsert commands do. A new secret field has to be added here.
void wipe_vault_item(VaultItem& item) {
  OPENSSL_cleanse(item.password.data(), item.password.size());
  OPENSSL_cleanse(item.totp.data(), item.totp.size());
  OPENSSL_cleanse(item.notes.data(), item.notes.size());
}

void wipe_vault_items(std::vector<VaultItem>& items) {
  for (VaultItem& item : items) wipe_vault_item(item);
}

}  // namespace tessary::store
