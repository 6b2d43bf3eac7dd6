#pragma once
// The native vault file "vault.json": item record, plaintext document, the
// encrypted blob around it and the key handling. No file or session access here.
//
// Blob (compact JSON, members in this order, all required when read):
//   schema 1 | version "1.0.0" | salt, iv, ciphertext (Base64, tag appended to the
//   ciphertext) | iterations (PBKDF2 count; 0 reads as 100,000) | saved_at (Unix s)
// Key: PBKDF2-HMAC-SHA256(password UTF-8 bytes, salt, iterations) -> 32 bytes.
// Cipher: AES-256-GCM, 12-byte nonce, 16-byte tag, associated data kVaultAad.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::store {

// Binds every ciphertext to this file format and version. Never change it:
// existing vault files can only be opened with the same 17 bytes.
inline constexpr std::string_view kVaultAad = "tessary-vault-1.0";
static_assert(kVaultAad.size() == 17);

inline constexpr std::uint32_t kVaultSchema = 1;
inline constexpr std::string_view kVaultFormatVersion = "1.0.0";
inline constexpr std::uint32_t kVaultIterations = 600000;
inline constexpr std::uint32_t kLegacyVaultIterations = 100000;  // what a stored 0 means
inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::size_t kVaultSaltSize = 16;
inline constexpr std::size_t kVaultNonceSize = 12;
inline constexpr std::size_t kVaultTagSize = 16;
inline constexpr std::uint64_t kVaultPlaintextLimit = std::uint64_t{64} << 30;

struct VaultItem {
  std::string id;
  std::string title;
  std::string kind;
  std::string username;
  std::string password;
  std::string url;
  std::string notes;
  std::string totp;
  std::vector<std::string> tags;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::uint64_t last_used = 0;
  std::uint32_t use_count = 0;

  bool operator==(const VaultItem&) const = default;
};

struct VaultData {
  std::vector<VaultItem> items;
  std::uint64_t created = 0;

  bool operator==(const VaultData&) const = default;
};

struct VaultBlob {
  std::uint32_t schema = kVaultSchema;
  std::string version{kVaultFormatVersion};
  std::string salt;        // Base64
  std::string iv;          // Base64
  std::string ciphertext;  // Base64, tag appended
  std::uint32_t iterations = kVaultIterations;
  std::uint64_t saved_at = 0;
};

// The derived key; overwritten with zeros when it goes away.
struct VaultKey {
  std::array<unsigned char, kVaultKeySize> bytes{};
  VaultKey() = default;
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey();
  void wipe();
};

// Item records: every member may be absent (empty text, no tags, 0); a member
// that is present must have its type (text, array of texts, unsigned 64/32-bit).
bool is_vault_item_record(const nlohmann::ordered_json& value);
std::optional<VaultItem> vault_item_from_json(const nlohmann::ordered_json& value);
// Members in the item's field order.
nlohmann::ordered_json vault_item_to_json(const VaultItem& item);
nlohmann::ordered_json vault_items_to_json(const std::vector<VaultItem>& items);

std::string serialize_vault_data(const std::vector<VaultItem>& items, std::uint64_t created);
std::string serialize_vault_data(const VaultData& data);
std::optional<VaultData> parse_vault_data(std::string_view text);
std::string serialize_vault_blob(const VaultBlob& blob);
std::optional<VaultBlob> parse_vault_blob(std::string_view text);

// Standard alphabet with padding; nothing on malformed input.
std::string base64_encode(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// Throws CommandError("随机数生成失败：" + detail).
void fill_random(std::span<unsigned char> out);
// Throws CommandError when the derivation itself fails.
void derive_vault_key(std::string_view password, std::span<const unsigned char> salt, std::uint32_t iterations,
                      VaultKey& out);

// Encrypts the plaintext document under key with a fresh nonce and returns the blob text.
// Throws CommandError: "随机数生成失败：…", "加密失败".
std::string seal_vault(const VaultKey& key, std::span<const unsigned char> salt, std::uint32_t iterations,
                       const std::vector<VaultItem>& items, std::uint64_t created, std::uint64_t saved_at);

// The blob's binary parts after the schema and encoding checks.
struct DecodedBlob {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> iv;
  std::vector<unsigned char> ciphertext;  // tag appended
  std::uint32_t iterations = 0;           // effective count (0 already read as 100,000)
};

// Throws CommandError with the unlock texts for a newer schema, bad Base64 and a bad IV length.
DecodedBlob decode_vault_blob(const VaultBlob& blob);
// Throws CommandError: "解密失败：主口令错误或密文已被篡改", "解密成功但内容格式异常".
VaultData open_vault(const VaultKey& key, const DecodedBlob& blob);

// Overwrites the secrets an item carries before its memory goes back.
void wipe_vault_item(VaultItem& item);
void wipe_vault_items(std::vector<VaultItem>& items);

}  // namespace tessary::store
