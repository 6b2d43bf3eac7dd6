// After a call is answered and the vault is locked, no copy of an item's
// password is left in the process's memory: the request text, the parsed
// arguments, the answer and the session all go without leaving one behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>

#include "lib/call_frame.h"
#include "lib/dispatcher.h"
#include "test_env.h"

namespace tessary {
namespace {

using namespace tessary::testing;

constexpr unsigned char kMask = 0x5a;

// The secret, kept masked so that searching for it never finds the search's own copy.
struct MaskedSecret {
  std::string masked;
  static MaskedSecret random() {
    unsigned char bytes[20];
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
    MaskedSecret secret;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
      secret.masked += static_cast<char>(kHex[b >> 4] ^ kMask);
      secret.masked += static_cast<char>(kHex[b & 15] ^ kMask);
    }
    return secret;
  }
  // Writes the plain secret into out (which the caller lets go of again).
  void put(std::string& out) const {
    for (char c : masked) out += static_cast<char>(c ^ kMask);
  }
};

// Places in this process's writable memory holding the secret. The stack is left
// out: it is reused by every call and holds only the last call's locals.
std::size_t copies_in_memory(const MaskedSecret& secret) {
  // Freed blocks begin with the allocator's own pointers, so the first bytes of
  // a copy that was merely freed may be gone: search for its tail.
  const std::string& masked = secret.masked;
  const std::size_t skip = 16;
  const std::size_t length = masked.size() - skip;
  const char first = static_cast<char>(masked[skip] ^ kMask);

  std::ifstream maps("/proc/self/maps");
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields, name);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (name.find("[stack") != std::string::npos || name.find("[vvar") != std::string::npos) continue;
    const auto dash = range.find('-');
    regions.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  std::size_t found = 0;
  std::vector<char> buffer(1 << 20);
  for (const auto& [begin, end] : regions) {
    // Reads overlap by less than a copy, so one across two reads is seen exactly once.
    for (std::uintptr_t at = begin; at < end;) {
      const std::size_t want = std::min<std::uintptr_t>(buffer.size(), end - at);
      const ssize_t got = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      const char* p = buffer.data();
      const char* stop = buffer.data() + got;
      while ((p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(stop - p))))) {
        if (static_cast<std::size_t>(stop - p) < length) break;
        bool match = true;
        for (std::size_t i = 1; i < length && match; ++i) match = p[i] == static_cast<char>(masked[skip + i] ^ kMask);
        if (match) ++found;
        ++p;
      }
      if (at + static_cast<std::uintptr_t>(got) >= end || static_cast<std::size_t>(got) < length) break;
      at += static_cast<std::uintptr_t>(got) - (length - 1);
    }
  }
  ::close(mem);
  return found;
}

class SecretsInMemory : public StoreTest {
 protected:
  void TearDown() override { call("vault_lock"); }

  // A call as a bridge runs it: the page's text in, the answer's text out.
  std::string bridge_call(std::string text) {
    HostContext host{window, desktop, clipboard};
    Json call = parse_framed_call(std::move(text));
    const std::string name = call["cmd"].get<std::string>();
    Reply reply = dispatch(name, std::move(call["args"]), host);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply_text(std::move(reply));
  }
};

TEST_F(SecretsInMemory, NoCopyOfAnItemPasswordOutlivesTheLock) {
  const MaskedSecret secret = MaskedSecret::random();
  ASSERT_EQ(copies_in_memory(secret), 0u);
  bridge_call(R"({"cmd":"vault_create","args":{"password":"correct horse battery"}})");
  {
    std::string request = R"({"cmd":"vault_upsert_item","args":{"item":{"title":"Bank","password":")";
    secret.put(request);
    request += R"("}}})";
    const std::string answer = bridge_call(std::move(request));
    ASSERT_GT(copies_in_memory(secret), 0u) << "the search finds a copy that is still in use";
  }
  bridge_call(R"({"cmd":"vault_lock"})");
  bridge_call(R"({"cmd":"vault_unlock","args":{"password":"correct horse battery"}})");
  // The same path with the long text framed after the call, as the page sends a saved vault.
  {
    std::string request = "{\"cmd\":\"save_local_vault_json\",\"rawArg\":\"dataJson\"}\n";
    secret.put(request);
    bridge_call(std::move(request));
  }
  bridge_call(R"({"cmd":"vault_lock"})");
  fs::remove(data_dir() / "vault_items.json");
  EXPECT_EQ(copies_in_memory(secret), 0u);
}

}  // namespace
}  // namespace tessary
