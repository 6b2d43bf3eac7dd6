// libFuzzer target for the native vault file: blob parser, Base64, decoder and
// the plaintext document parser, with round-trip checks on what they accept.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/dispatcher.h"
#include "store/vault_blob.h"

namespace {

using namespace tessary::store;

// Keys are derived with one iteration: the count in the input would only make runs slow.
constexpr std::string_view kPassword = "fuzz password";

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzz_blob(std::string_view text) {
  const auto blob = parse_vault_blob(text);
  if (!blob) return;
  const auto again = parse_vault_blob(serialize_vault_blob(*blob));
  check(again && again->schema == blob->schema && again->version == blob->version && again->salt == blob->salt &&
        again->iv == blob->iv && again->ciphertext == blob->ciphertext && again->iterations == blob->iterations &&
        again->saved_at == blob->saved_at);
  try {
    const DecodedBlob decoded = decode_vault_blob(*blob);
    check(decoded.iv.size() == kVaultNonceSize && decoded.iterations != 0);
    VaultKey key;
    derive_vault_key(kPassword, decoded.salt, 1, key);
    open_vault(key, decoded);
  } catch (const tessary::CommandError&) {
  }
}

void fuzz_document(std::string_view text) {
  const auto data = parse_vault_data(text);
  if (!data) return;
  const auto again = parse_vault_data(serialize_vault_data(*data));
  check(again && *again == *data);

  // Sealing and opening again gives the same document.
  static const unsigned char salt[kVaultSaltSize] = {1, 2, 3};
  VaultKey key;
  derive_vault_key(kPassword, salt, 1, key);
  const auto sealed = parse_vault_blob(seal_vault(key, salt, 1, data->items, data->created, 0));
  check(sealed.has_value());
  check(open_vault(key, decode_vault_blob(*sealed)) == *data);
}

void fuzz_base64(std::string_view text) {
  const auto bytes = base64_decode(text);
  if (!bytes) return;
  const auto again = base64_decode(base64_encode(*bytes));
  check(again && *again == *bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_blob(text);
  fuzz_document(text);
  fuzz_base64(text);
  return 0;
}
