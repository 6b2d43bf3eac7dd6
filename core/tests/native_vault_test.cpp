/*
 * Runs the vault commands through dispatch against a temporary program folder and checks both the
 * replies and the file they leave behind. A second codec, written here directly on OpenSSL,
 * decrypts what the core wrote and crafts files for the core to open, so the format is not checked
 * only against itself. Create and unlock open a session that stays in the core between calls, and
 * item commands work on it and save the file. Because that session outlives a single call, the
 * fixture locks the vault before and after each test. The codec tests at the end of the chain call
 * the store functions directly, without a session.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/dispatcher.h"
#include "store/native_vault.h"
#include "store/vault_blob.h"
#include "test_env.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// 21 ASCII characters, well above the minimum of 8 that vault_create enforces.
constexpr const char* kPassword = "correct horse battery";
// The file format's associated data, pinned here on purpose: changing it would
// orphan every existing vault file.
constexpr const char* kAad = "tessary-vault-1.0";

// ---- an independent codec, straight on OpenSSL ----

std::vector<unsigned char> b64_decode(const std::string& text) {
  // EVP_DecodeBlock writes three bytes for every four characters, padding included, so the buffer
  // is sized for that and trimmed afterwards.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  std::size_t len = static_cast<std::size_t>(n);
  // Padding characters were decoded as zero bytes and are taken off here. For "Zg==" the call
  // returns 3, two '=' signs are subtracted, and one byte remains.
  if (text.size() >= 1 && text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string b64_encode(const std::vector<unsigned char>& bytes) {
  // The 8 spare characters cover a last partial group and the terminating NUL that EVP_EncodeBlock
  // writes. Four bytes, for example, need 8 characters plus the NUL, and 12 are reserved. The
  // returned length excludes the NUL, so the resize drops it.
  std::string out(bytes.size() / 3 * 4 + 8, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                      static_cast<int>(bytes.size()))));
  return out;
}

std::vector<unsigned char> pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
  // 32 bytes is the key size of AES-256, which both directions of the codec use.
  std::vector<unsigned char> key(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), 32, key.data()) != 1)
    throw std::runtime_error("pbkdf2");
  return key;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Decrypts a vault file's text to the plaintext; throws on any failure.
std::string decrypt_vault_file(const std::string& file_text, const std::string& password) {
  // Broken JSON throws here, and a missing or mistyped field throws in the lookups that follow.
  const Json blob = Json::parse(file_text);
  const auto salt = b64_decode(blob.at("salt").get<std::string>());
  const auto iv = b64_decode(blob.at("iv").get<std::string>());
  auto sealed = b64_decode(blob.at("ciphertext").get<std::string>());
  const int iterations = blob.at("iterations").get<int>();
  // A stored count of 0 means the key was derived with 100000 rounds.
  const auto key = pbkdf2(password, salt, iterations == 0 ? 100000 : iterations);
  // The sealed bytes end with the 16-byte GCM tag. The size must be checked first, because
  // stepping back 16 from the end of a shorter buffer would leave it.
  if (sealed.size() < 16) throw std::runtime_error("short");
  std::vector<unsigned char> tag(sealed.end() - 16, sealed.end());
  sealed.resize(sealed.size() - 16);

  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(sealed.size(), '\0');
  int len = 0, total = 0;
  // The order is fixed: choose the cipher, set the IV length, and only then hand over key and IV.
  // The associated data goes in with a null output, so it is authenticated without producing
  // plaintext; 17 is the length of kAad. The chain stops at the first call that fails.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), 17) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed.data(),
                              static_cast<int>(sealed.size())) == 1;
  total = len;
  // The expected tag must be set before the final call, because that is where GCM compares it. A
  // wrong password or a single changed byte shows up only here, after plain has already been
  // filled, so plain is returned only when ok still holds.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
  if (!ok) throw std::runtime_error("decrypt");
  return plain;
}

Json decode_vault_file(const std::string& file_text, const std::string& password) {
  return Json::parse(decrypt_vault_file(file_text, password));
}

// The count written in the file and the count used for the key are separate, so that a file can
// state 0 while its key was derived with 100000. The defaults agree with each other and are small,
// which keeps crafting quick.
struct CraftOptions {
  int schema = 1;
  int stored_iterations = 1000;
  int derive_iterations = 1000;
  std::size_t iv_size = 12;
};

// Encrypts plaintext into a vault file text the way an older or foreign writer might.
std::string craft_vault_file(const std::string& plaintext, const std::string& password, const CraftOptions& o) {
  std::vector<unsigned char> salt(16), iv(o.iv_size);
  RAND_bytes(salt.data(), 16);
  RAND_bytes(iv.data(), static_cast<int>(iv.size()));
  const auto key = pbkdf2(password, salt, o.derive_iterations);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Room for the ciphertext, which is as long as the plaintext in GCM, followed by the 16-byte
  // tag.
  std::vector<unsigned char> sealed(plaintext.size() + 16);
  int len = 0, total = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  // Must come before the IV is supplied, or an IV of another size than the default 12 bytes would
  // be misread.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data());
  // The same associated data as in decryption; if the two differed, the tag would not match.
  EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), 17);
  EVP_EncryptUpdate(ctx.get(), sealed.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  total = len;
  // GCM adds no bytes here, but the tag can be read only once encryption has been finalised.
  EVP_EncryptFinal_ex(ctx.get(), sealed.data() + total, &len);
  total += len;
  // The tag goes directly behind the ciphertext, the layout that decrypt_vault_file splits again.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + total);
  Json blob = {{"schema", o.schema},           {"version", "1.0.0"},
               {"salt", b64_encode(salt)},     {"iv", b64_encode(iv)},
               {"ciphertext", b64_encode(sealed)}, {"iterations", o.stored_iterations},
               {"saved_at", 1700000000}};
  return blob.dump();
}

// ---- fixture: a temporary program folder and home; the vault locked before and after ----

class NativeVault : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    fs::create_directories(root / "app");
    fs::create_directories(root / "home");
    // The folders are redirected before the first command runs, so no command of a test looks in
    // the real home directory.
    env.set("QUINTEL_EXE_DIR", (root / "app").string());
    env.set("HOME", (root / "home").string());
    env.set("XDG_DATA_HOME", (root / "home/.local/share").string());
    env.set("XDG_CONFIG_HOME", (root / "home/.config").string());
    env.set("XDG_CACHE_HOME", (root / "home/.cache").string());
    // Closes any session still open in this process, so each test begins locked.
    call("vault_lock");
  }

  void TearDown() override { call("vault_lock"); }

  Reply call(const char* name, const Json& args = Json::object()) { return dispatch(name, args, host); }

  // For steps that should succeed. A failure is recorded with the command's error, but the test
  // continues with whatever value the reply holds.
  Json ok(const char* name, const Json& args = Json::object()) {
    const Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply.value;
  }

  // The counterpart for steps that should fail; an unexpected success is recorded together with
  // its value.
  std::string error(const char* name, const Json& args = Json::object()) {
    const Reply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " unexpectedly answered " << reply.value.dump();
    return reply.error;
  }

  // SetUp leaves this folder uncreated, so a test begins without a vault or backups.
  fs::path data_dir() const { return root / "app" / "Tessary-data"; }
  fs::path vault_path() const { return data_dir() / "vault.json"; }

  testing::TempDir tmp;
  testing::ScopedEnv env;
  fs::path root;
  testing::QuietWindow window;
  testing::RecordingDesktop desktop;
  testing::RecordingClipboard clipboard;
  // Built from the three members above, which therefore have to be declared before it.
  HostContext host{window, desktop, clipboard};
};

// Used with regex_match, which demands that the whole id fits and not just a part of it.
const std::regex kCoreId("tq_[0-9a-f]{12}");

TEST_F(NativeVault, CreateCountsCharactersNotBytes) {
  struct Case {
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"1234567", false},
      {"一二三四五六七", false},  // 21 bytes, 7 characters
      {"😀😀😀😀😀😀😀", false},   // 28 bytes, 7 scalar values
      {"一二三四五六七八", true},  // 8 characters
  };
  // The accepted password has to stay last: the refused ones also check that no vault exists yet.
  // Counting UTF-16 units would wrongly accept the seven emoji, since they make 14.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const Reply reply = call("vault_create", {{"password", c.password}});
    if (c.ok) {
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, Json::array());
      EXPECT_EQ(ok("vault_exists"), true);
    } else {
      EXPECT_EQ(reply.error, "主口令至少 8 个字符");
      EXPECT_EQ(ok("vault_exists"), false) << "a refused password writes nothing";
    }
  }
  EXPECT_FALSE(call("vault_create", Json::object()).ok) << "password is required";
}

TEST_F(NativeVault, ItemLifecycleThroughTheCommands) {
  EXPECT_EQ(ok("vault_exists"), false);
  EXPECT_EQ(error("vault_unlock", {{"password", kPassword}}), "尚未创建保险箱");
  ok("vault_create", {{"password", kPassword}});

  // Two new items get distinct generated ids and the core's timestamps.
  Json list = ok("vault_upsert_item", {{"item", {{"title", "GitHub"}, {"password", "p1"}, {"use_count", 7}}}});
  // An empty id is treated like a missing one: both ask for a new item.
  list = ok("vault_upsert_item", {{"item", {{"id", ""}, {"title", "Mail"}, {"tags", {"work"}}}}});
  ASSERT_EQ(list.size(), 2u);
  const std::string first = list[0]["id"], second = list[1]["id"];
  EXPECT_TRUE(std::regex_match(first, kCoreId)) << first;
  EXPECT_TRUE(std::regex_match(second, kCoreId)) << second;
  EXPECT_NE(first, second);
  EXPECT_GT(list[0]["created"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(list[0]["created"], list[0]["updated"]);
  EXPECT_EQ(list[0]["use_count"], 7) << "kept as supplied";
  EXPECT_EQ(list[1]["kind"], "");
  EXPECT_EQ(list[1]["tags"], Json({"work"}));

  // Replacing keeps created, last_used and use_count of the stored item.
  list = ok("vault_upsert_item", {{"item", {{"id", first}, {"title", "GitHub 2"}, {"created", 1}, {"last_used", 5},
                                             {"use_count", 99}}}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "GitHub 2");
  EXPECT_EQ(list[0]["password"], "") << "the supplied record replaces the stored one";
  // The supplied value of 1 is ignored in favour of the stored creation time.
  EXPECT_NE(list[0]["created"], 1);
  // The stored item never had this field, so its 0 wins over the supplied 5; in the same way the
  // stored use_count of 7 wins over 99.
  EXPECT_EQ(list[0]["last_used"], 0);
  EXPECT_EQ(list[0]["use_count"], 7);

  const std::string before = testing::read_file(vault_path());
  // An upsert creates an item only when the id is absent or empty. An unknown id is an error, so a
  // deleted item does not come back through a late edit.
  EXPECT_EQ(error("vault_upsert_item", {{"item", {{"id", "tq_000000000000"}}}}), "凭据不存在，可能已被删除");
  EXPECT_EQ(error("vault_delete_item", {{"id", "nope"}}), "凭据不存在");
  EXPECT_EQ(testing::read_file(vault_path()), before) << "failed changes write nothing";

  // Wrong password leaves the open session as it was.
  EXPECT_EQ(error("vault_unlock", {{"password", "wrong password"}}), "解密失败：主口令错误或密文已被篡改");
  // The delete works without another unlock, which shows that the session survived the failed
  // attempt.
  list = ok("vault_delete_item", {{"id", second}});
  ASSERT_EQ(list.size(), 1u);

  ok("vault_lock");
  EXPECT_EQ(ok("vault_lock"), nullptr) << "locking twice succeeds";
  const Json reopened = ok("vault_unlock", {{"password", kPassword}});
  // Reading the file again gives the same list the last change answered, so that change had been
  // saved.
  EXPECT_EQ(reopened, list);
}

TEST_F(NativeVault, ItemsComeBackInTheirFieldOrder) {
  const std::vector<std::string> order = {"id",      "title",   "kind",    "username",  "password",
                                          "url",     "notes",   "totp",    "tags",      "created",
                                          "updated", "last_used", "use_count"};
  // Collects the names in the order the object yields them, which is the very thing under test.
  const auto keys = [](const Json& item) {
    std::vector<std::string> names;
    for (const auto& [key, value] : item.items()) names.push_back(key);
    return names;
  };
  ok("vault_create", {{"password", kPassword}});
  // Supplied in another order, answered in the item's own.
  const Json upserted = ok("vault_upsert_item", {{"item", {{"use_count", 1}, {"title", "T"}, {"id", ""}}}});
  ASSERT_EQ(upserted.size(), 1u);
  EXPECT_EQ(keys(upserted[0]), order);
  ok("vault_lock");
  const Json unlocked = ok("vault_unlock", {{"password", kPassword}});
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(keys(unlocked[0]), order);
  // And so in the text the page receives.
  Reply reply = call("vault_delete_item", {{"id", "none"}});
  // Only the id is supplied, yet the answer has to carry the full set of fields in order. The
  // delete before it names an unknown id and its reply is discarded.
  reply = call("vault_upsert_item", {{"item", {{"id", unlocked[0]["id"]}}}});
  const std::string text = reply_text(std::move(reply));
  EXPECT_EQ(text.find("{\"ok\":true,\"value\":[{\"id\":\"tq_"), 0u) << text;
  // Position in the text is compared, because parsing the reply again could hide its order.
  EXPECT_LT(text.find("\"password\""), text.find("\"use_count\"")) << text;
}

TEST_F(NativeVault, ItemCommandsWhileLockedAnswerNotUnlocked) {
  ok("vault_create", {{"password", kPassword}});
  ok("vault_lock");
  const std::string before = testing::read_file(vault_path());
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"vault_upsert_item", {{"item", {{"title", "x"}}}}},
      {"vault_upsert_item", {{"item", {{"id", "tq_0123456789ab"}}}}},
      {"vault_delete_item", {{"id", "tq_0123456789ab"}}},
  };
  // The ids do not exist either, but the locked state has to be reported before any lookup.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error(c.command, c.args), "保险库未解锁");
  }
  EXPECT_EQ(testing::read_file(vault_path()), before);
}

TEST_F(NativeVault, MalformedItemFailsBeforeTheBody) {
  // Locked on purpose: an argument error must come before "保险库未解锁".
  for (const char* item : {R"({"title":5})", R"({"id":null})", R"({"tags":"a"})", R"({"tags":["a",1]})",
                           R"({"created":-1})", R"({"updated":1.5})", R"({"use_count":4294967296})",
                           R"({"last_used":"1"})", R"([])", R"("x")"}) {
    SCOPED_TRACE(item);
    const std::string text = error("vault_upsert_item", {{"item", Json::parse(item)}});
    // The message must name the offending argument. Among the values, 4294967296 is one more than
    // an unsigned 32-bit count can hold.
    EXPECT_NE(text.find("`item`"), std::string::npos) << text;
  }
  // No field of an item is required, so an empty object passes the argument check and fails only
  // on the session.
  EXPECT_EQ(error("vault_upsert_item", {{"item", Json::object()}}), "保险库未解锁");
  // The largest 32-bit value is accepted and an unknown field is tolerated, so both get as far as
  // the locked vault.
  EXPECT_EQ(error("vault_upsert_item", {{"item", {{"use_count", 4294967295u}, {"extra", 1}}}}), "保险库未解锁");
}

TEST_F(NativeVault, FileDecryptsIndependentlyToTheStoredItems) {
  ok("vault_create", {{"password", kPassword}});
  ok("vault_upsert_item",
     {{"item",
       {{"title", "GitHub"}, {"kind", "login"}, {"username", "ada"}, {"password", "密码 secret"},
        {"url", "https://github.com"}, {"notes", "n"}, {"totp", "JBSWY3DPEHPK3PXP"}, {"tags", {"a", "b"}},
        {"last_used", 42}, {"use_count", 3}}}});
  const Json list = ok("vault_upsert_item", {{"item", {{"title", "Second"}}}});

  const std::string file = testing::read_file(vault_path());
  EXPECT_TRUE(file.starts_with(R"({"schema":1,"version":"1.0.0","salt":")")) << file;
  EXPECT_EQ(file.find_first_of(" \n"), std::string::npos) << "compact";
  const Json blob = Json::parse(file);
  EXPECT_EQ(blob["iterations"], 600000);
  EXPECT_EQ(b64_decode(blob["salt"]).size(), 16u);
  EXPECT_EQ(b64_decode(blob["iv"]).size(), 12u);
  EXPECT_GT(blob["saved_at"].get<std::uint64_t>(), 0u);

  // Decryption by the separate codec shows that the key derivation, associated data and tag
  // placement all match the format pinned above.
  const Json plain = decode_vault_file(file, kPassword);
  EXPECT_EQ(plain["items"], list);
  EXPECT_GT(plain["created"].get<std::uint64_t>(), 0u);

  // Fields are stored in record order, so other readers see a stable layout.
  const std::string dumped =
      nlohmann::ordered_json::parse(decrypt_vault_file(file, kPassword))["items"][0].dump();
  const std::vector<std::string> order = {"id", "title", "kind", "username", "password", "url", "notes",
                                          "totp", "tags", "created", "updated", "last_used", "use_count"};
  std::size_t last = 0;
  for (const std::string& key : order) {
    // The quotes and colon keep a key from matching a value or part of a longer name. Each search
    // starts at the beginning, so the positions must rise from key to key.
    const std::size_t at = dumped.find("\"" + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
}

TEST(NativeVaultCodec, StoredFieldOrderIsKept) {
  // nlohmann::json sorts keys; the raw plaintext is checked through the codec.
  store::VaultItem item;
  // Only the id is set, so the expected text also pins the default of every other field: empty
  // strings, an empty list and zeros.
  item.id = "i";
  const std::string text = store::serialize_vault_data(store::VaultData{{item}, 9});
  EXPECT_EQ(text,
            R"({"items":[{"id":"i","title":"","kind":"","username":"","password":"","url":"","notes":"","totp":"",)"
            R"("tags":[],"created":0,"updated":0,"last_used":0,"use_count":0}],"created":9})");
  const auto back = store::parse_vault_data(text);
  ASSERT_TRUE(back);
  // Parsing the text must give back an equal structure, not merely succeed.
  EXPECT_EQ(*back, (store::VaultData{{item}, 9}));
}

TEST_F(NativeVault, UnlockReportsEachKindOfBadFile) {
  const std::string items = R"({"items":[],"created":1})";
  const Json good = Json::parse(craft_vault_file(items, kPassword, {}));
  // Each helper works on a copy of the good file and alters one key, so a case carries just the
  // defect its label names.
  const auto with = [&](const char* key, const Json& value) {
    Json blob = good;
    blob[key] = value;
    return blob.dump();
  };
  const auto without = [&](const char* key) {
    Json blob = good;
    blob.erase(key);
    return blob.dump();
  };
  std::vector<unsigned char> sealed = b64_decode(good["ciphertext"]);
  // Flipping one bit keeps the length and the base64 valid, so only the authentication tag can
  // reveal the change.
  sealed[0] ^= 1;

  struct Case {
    const char* label;
    std::string file;
    const char* expected;
  };
  // Files that lack a field or hold a wrong type count as damaged, while undecodable base64 is
  // reported by field. The 8-byte IV was really used to encrypt its file and is still refused for
  // its length. "AAAA" decodes to 3 bytes, fewer than the 16 of the tag, and is answered like a
  // wrong password.
  const Case cases[] = {
      {"not json", "{", "保险箱文件已损坏"},
      {"empty", "", "保险箱文件已损坏"},
      {"no version", without("version"), "保险箱文件已损坏"},
      {"no saved_at", without("saved_at"), "保险箱文件已损坏"},
      {"iterations as text", with("iterations", "1000"), "保险箱文件已损坏"},
      {"schema 2 with the right password", craft_vault_file(items, kPassword, {.schema = 2}),
       "保险箱由更高版本的客户端创建，请升级后再打开"},
      {"bad salt", with("salt", "***"), "盐值解析失败"},
      {"bad iv before bad ciphertext", with("iv", "A"), "IV 解析失败"},
      {"bad ciphertext", with("ciphertext", "%%%%"), "密文解析失败"},
      {"8-byte iv", craft_vault_file(items, kPassword, {.iv_size = 8}), "IV 长度异常"},
      {"ciphertext shorter than the tag", with("ciphertext", "AAAA"), "解密失败：主口令错误或密文已被篡改"},
      {"tampered ciphertext", with("ciphertext", b64_encode(sealed)), "解密失败：主口令错误或密文已被篡改"},
      {"plaintext not a vault", craft_vault_file("[1,2]", kPassword, {}), "解密成功但内容格式异常"},
      {"item of the wrong shape", craft_vault_file(R"({"items":[{"title":1}]})", kPassword, {}),
       "解密成功但内容格式异常"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::write_file(vault_path(), c.file);
    EXPECT_EQ(error("vault_unlock", {{"password", kPassword}}), c.expected);
  }
  // An upsert would succeed if any of the failed unlocks had left a session behind.
  EXPECT_EQ(error("vault_upsert_item", {{"item", Json::object()}}), "保险库未解锁") << "no session was opened";

  fs::remove(vault_path());
  // A folder now sits at the vault's path: something exists there, but it cannot be read as a
  // file.
  fs::create_directories(vault_path());
  EXPECT_EQ(error("vault_unlock", {{"password", kPassword}}), "尚未创建保险箱") << "unreadable counts as missing";
}

TEST_F(NativeVault, WeakIterationCountIsUpgradedWithABackup) {
  struct Case {
    int stored;
    int derive;
  };
  // Both files have keys derived with 100000 rounds, but the second stores 0, so unlocking it
  // depends on the fallback count.
  for (const Case c : {Case{100000, 100000}, Case{0, 100000}}) {
    SCOPED_TRACE(c.stored);
    std::error_code ec;
    // Removes the vault and backups of the previous round, so that the count below starts from
    // nothing.
    fs::remove_all(data_dir(), ec);
    const std::string plain =
        R"({"items":[{"id":"legacy-1","title":"Old","password":"pw","created":5,"use_count":2}],"created":3})";
    const std::string old_file =
        craft_vault_file(plain, kPassword, {.stored_iterations = c.stored, .derive_iterations = c.derive});
    testing::write_file(vault_path(), old_file);
    // 21 backups already there; with the new one the two oldest by name go.
    for (int i = 1; i <= 21; ++i) testing::write_file(data_dir() / "backups" / ("vault_10000000" + std::to_string(10 + i) + ".json"), "old");

    // The upgrade happens inside this unlock; no other command runs before the file is read back.
    const Json items = ok("vault_unlock", {{"password", kPassword}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], "legacy-1");
    EXPECT_EQ(items[0]["use_count"], 2);

    const std::string new_file = testing::read_file(vault_path());
    const Json blob = Json::parse(new_file);
    EXPECT_EQ(blob["iterations"], 600000);
    // The new key comes from a fresh salt and not just from more rounds over the old one.
    EXPECT_NE(blob["salt"], Json::parse(old_file)["salt"]);
    const Json decoded = decode_vault_file(new_file, kPassword);
    EXPECT_EQ(decoded["items"], items);
    // The vault's own creation time is carried over from the old file.
    EXPECT_EQ(decoded["created"], 3);

    std::vector<std::string> backups;
    std::string newest_backup;
    for (const auto& entry : fs::directory_iterator(data_dir() / "backups")) {
      backups.push_back(entry.path().filename().string());
      // The new backup is recognised by its content, as its name is not known to the test.
      if (testing::read_file(entry.path()) == old_file) newest_backup = entry.path().filename().string();
    }
    std::sort(backups.begin(), backups.end());
    // The old names run from vault_1000000011 to vault_1000000031. The new backup makes 22, the
    // limit of 20 removes two, and with 11 and 12 gone the first one left ends in 13.
    EXPECT_EQ(backups.size(), 20u);
    EXPECT_EQ(backups.front(), "vault_1000000013.json");
    EXPECT_FALSE(newest_backup.empty()) << "the previous file is kept in backups";

    // The upgraded key keeps working for later saves.
    ok("vault_upsert_item", {{"item", {{"title", "New"}}}});
    // If the session had kept the old key while the file stated the new salt and count, this
    // decryption would throw.
    EXPECT_EQ(decode_vault_file(testing::read_file(vault_path()), kPassword)["items"].size(), 2u);
    ok("vault_lock");
  }
}

TEST_F(NativeVault, DuplicateIdsAreDeletedTogetherAndReplacedFirstOnly) {
  const std::string plain =
      R"({"items":[{"id":"dup","title":"A"},{"id":"keep","title":"K"},{"id":"dup","title":"B"}],"created":1})";
  // The stored count is the 600000 that the core writes itself, unlike the weak counts of the
  // upgrade test.
  testing::write_file(vault_path(),
             craft_vault_file(plain, kPassword, {.stored_iterations = 600000, .derive_iterations = 600000}));
  ok("vault_unlock", {{"password", kPassword}});

  Json list = ok("vault_upsert_item", {{"item", {{"id", "dup"}, {"title", "A2"}}}});
  ASSERT_EQ(list.size(), 3u);
  // Only the first match is replaced: index 0 becomes A2, and index 2 with the same id keeps its
  // title.
  EXPECT_EQ(list[0]["title"], "A2");
  EXPECT_EQ(list[2]["title"], "B");

  // Deletion removes both items with this id in one call, so no duplicate is left to reappear.
  list = ok("vault_delete_item", {{"id", "dup"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "keep");
  EXPECT_EQ(decode_vault_file(testing::read_file(vault_path()), kPassword)["items"], list);
}

TEST_F(NativeVault, FailedSavesReportTheWriteErrorAndKeepTheSession) {
  ok("vault_create", {{"password", kPassword}});
  ok("vault_upsert_item", {{"item", {{"title", "first"}}}});

  // A folder in the temporary file's place makes every save fail.
  fs::create_directories(data_dir() / "vault.json.tmp");
  const std::string failed_upsert = error("vault_upsert_item", {{"item", {{"title", "second"}}}});
  EXPECT_TRUE(failed_upsert.starts_with("写入临时文件失败：")) << failed_upsert;
  const std::string failed_create = error("vault_create", {{"password", "another password"}});
  EXPECT_TRUE(failed_create.starts_with("写入临时文件失败：")) << failed_create;
  // Saving works again from here on; the folder is empty, so a plain remove is enough.
  fs::remove(data_dir() / "vault.json.tmp");

  // The failed create left the old session; the failed upsert's change stayed in it.
  const Json list = ok("vault_upsert_item", {{"item", {{"title", "third"}}}});
  // The list holds first, second and third. The second was added to the open session before its
  // save failed, so the next successful save writes it too.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["title"], "second");
  // The file still opens with the original password, so the failed create did not switch the
  // session to its own.
  EXPECT_EQ(decode_vault_file(testing::read_file(vault_path()), kPassword)["items"], list);
}

using NativeVaultDeathTest = NativeVault;

TEST_F(NativeVaultDeathTest, PoisonedLockIsReportedByEveryCommandThatNeedsIt) {
  // In this style the child process runs the test again from its start, so it creates its own
  // vault before reaching the statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ok("vault_create", {{"password", kPassword}});
  // Poisoning lasts for the life of the process, so it is exercised in a child.
  EXPECT_EXIT(
      {
        try {
          // An exception leaving the callback is what poisons the lock. It is caught right
          // outside, so the child can go on to ask the commands.
          store::with_vault_session_lock([] { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
        const std::string poisoned = "poisoned lock: another task failed inside";
        int wrong = 0;
        const auto expect = [&](const char* name, const Json& args) {
          const Reply reply = call(name, args);
          if (reply.ok || reply.error != poisoned) {
            // Goes to stderr, so a failing child names the command that answered differently. The
            // number of mismatches becomes the exit code, and 0 means every check held. Locking is
            // tried twice because the first attempt must not clear the poison.
            std::fprintf(stderr, "%s answered %s\n", name, reply.ok ? "ok" : reply.error.c_str());
            ++wrong;
          }
        };
        expect("vault_upsert_item", {{"item", Json::object()}});
        expect("vault_delete_item", {{"id", "x"}});
        expect("vault_unlock", {{"password", kPassword}});
        expect("vault_create", {{"password", kPassword}});
        expect("vault_lock", Json::object());
        expect("vault_lock", Json::object());
        if (!call("vault_exists").ok) ++wrong;  // needs no lock
        std::exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");

  // An expected failure under the lock does not poison it.
  EXPECT_EQ(error("vault_delete_item", {{"id", "missing"}}), "凭据不存在");
  // The refused delete was an ordinary error reply, not an exception through the lock. The vault
  // was empty, so this first item makes a list of one.
  EXPECT_EQ(ok("vault_upsert_item", {{"item", Json::object()}}).size(), 1u);
}

TEST(NativeVaultCodec, Base64IsStrict) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: rejected
  };
  const Case cases[] = {
      {"", ""},        {"Zg==", "f"},   {"Zm8=", "fo"},  {"Zm9v", "foo"}, {"Zm9vYg==", "foob"},
      {"Zg=", nullptr}, {"Zg", nullptr}, {"Z===", nullptr}, {"Zm 9", nullptr}, {"Zm9v\n", nullptr},
      {"Zm-_", nullptr}, {"=Zm9", nullptr},
  };
  // The rejected texts cover missing or misplaced padding, inner spaces, a trailing newline and
  // the URL-safe alphabet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = store::base64_decode(c.text);
    // A null pointer means rejection, which keeps it apart from the empty text, a valid input that
    // decodes to no bytes.
    if (!c.bytes) {
      EXPECT_FALSE(bytes);
      continue;
    }
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
    // Encoding the bytes again must restore the exact text, padding included.
    EXPECT_EQ(store::base64_encode(*bytes), c.text);
  }
}

}  // namespace
}  // namespace tessary
