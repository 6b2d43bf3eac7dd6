/*
 * Hashes and checks account passwords with Argon2id, and makes, shape-checks and digests bearer
 * tokens. Hashing and verifying first call ensure_sodium(), then take a Slot, which limits how
 * many memory-heavy runs go on at once across all threads. verify_against_nothing() goes through
 * hash_password() and verify_password(), each taking its own slot in turn. Code holding a Slot
 * must not call either one: with a single slot, the inner acquire would wait forever.
 */
#include "credentials.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace tessary::server {

namespace {

struct Limits {
  unsigned long long ops;
  std::size_t mem;
};

Limits limits_of(HashCost cost) {
  switch (cost) {
    case HashCost::minimal: return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    case HashCost::interactive: return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
    case HashCost::moderate: return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
    case HashCost::sensitive: return {crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};
  }
  return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

// Each hash holds its memory limit (256 MiB at `moderate`) for its whole run: at most
// one hash per core runs at a time, the others wait, so a burst of logins cannot
// exhaust the machine's memory.
std::counting_semaphore<>& hash_slots() {
  // hardware_concurrency() may answer 0 when the core count is unknown; without the floor of 1 the
  // first acquire would block for good.
  static std::counting_semaphore<> slots(std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency()));
  return slots;
}

// Releases in the destructor, so the slot comes back also when hash_password() throws.
struct Slot {
  Slot() { hash_slots().acquire(); }
  ~Slot() { hash_slots().release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex() also writes a closing NUL: 32 bytes need 65 characters, and pop_back() leaves
  // 64.
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, n);
  hex.pop_back();
  return hex;
}

}  // namespace

bool parse_hash_cost(std::string_view text, HashCost* cost) {
  if (text == "interactive") *cost = HashCost::interactive;
  else if (text == "moderate") *cost = HashCost::moderate;
  else if (text == "sensitive") *cost = HashCost::sensitive;
  else return false;
  return true;
}

std::string hash_password(std::string_view password, HashCost cost) {
  ensure_sodium();
  const Limits l = limits_of(cost);
  char out[crypto_pwhash_STRBYTES];
  Slot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), l.ops, l.mem, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
  ensure_sodium();
  // Turned away before a slot is taken, so a stored text of another scheme costs no hashing.
  if (!stored_hash.starts_with("$argon2id$")) return false;
  Slot slot;
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

bool needs_rehash(const std::string& stored_hash, HashCost cost) {
  ensure_sodium();
  const Limits l = limits_of(cost);
  // A stored text libsodium cannot parse gives -1, which counts as needing a rehash too.
  return crypto_pwhash_str_needs_rehash(stored_hash.c_str(), l.ops, l.mem) != 0;
}

void verify_against_nothing(std::string_view password, HashCost cost) {
  // One dummy hash per HashCost value, indexed by the enum, so a fifth preset needs larger arrays.
  // If hash_password() throws, call_once leaves the flag unset and the next call tries again.
  static std::once_flag made[4];
  static std::string dummy[4];
  const auto i = static_cast<std::size_t>(cost);
  std::call_once(made[i], [&] { dummy[i] = hash_password("no account has this password", cost); });
  (void)verify_password(dummy[i], password);
}

std::string new_token() {
  ensure_sodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = to_hex(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

bool is_token_shape(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view bytes) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions: a backup is megabytes.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return to_hex(digest, sizeof digest);
}

void wipe(std::string& secret) {
  // Zeroing comes before clear(), which sets the size to 0 and would leave nothing to overwrite.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tessary::server
