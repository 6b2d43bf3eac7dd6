#pragma once
// Account passwords (Argon2id through libsodium) and bearer tokens (256 random
// bits, kept by the server only as SHA-256 digests).
#include <string>
#include <string_view>

namespace tessary::server {

// libsodium's cost presets; `minimal` exists for fuzzing only.
enum class HashCost { minimal, interactive, moderate, sensitive };

bool parse_hash_cost(std::string_view text, HashCost* cost);

// Fails only when the machine is out of memory (throws std::runtime_error).
std::string hash_password(std::string_view password, HashCost cost);
// Compares in constant time; a malformed stored hash never matches.
bool verify_password(const std::string& stored_hash, std::string_view password);
// True when the stored hash was made with other limits than `cost` (rehash after a login).
bool needs_rehash(const std::string& stored_hash, HashCost cost);
// Spends the same work as a verification against an account that does not exist,
// so a login's timing does not tell which account names are taken.
void verify_against_nothing(std::string_view password, HashCost cost);

std::string new_token();                         // 64 lower-case hexadecimal digits
bool is_token_shape(std::string_view token);     // what new_token() makes
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hexadecimal digits

// Overwrites a string holding a secret before it is released.
void wipe(std::string& secret);

}  // namespace tessary::server
