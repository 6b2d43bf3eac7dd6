#include "store/native_vault.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

#include "store/data_dir.h"
#include "store/vault_blob.h"

namespace tessary {

namespace store {

namespace {

constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
constexpr const char* kNotUnlocked = "保险库未解锁";

// The open vault. Destroying it zeroes the key and the items' secrets.
struct Session {
  std::vector<unsigned char> salt;
  std::vector<VaultItem> items;
  std::uint64_t created = 0;
  VaultKey key;
  std::uint32_t iterations = kVaultIterations;

  ~Session() { wipe_vault_items(items); }
};

// The one process-wide session record. Absent session means locked.
struct SessionRecord {
  std::mutex mutex;
  bool poisoned = false;
  std::unique_ptr<Session> session;
};

SessionRecord& session_record() {
  static SessionRecord record;
  return record;
}

// Runs work(session) under the lock. Expected failures (CommandError) leave the
// record usable; anything else may have left it half-changed, so it is poisoned.
template <typename Work>
void under_session_lock(Work&& work) {
  SessionRecord& record = session_record();
  std::lock_guard lock(record.mutex);
  if (record.poisoned) throw CommandError(kPoisonedLock);
  try {
    work(record.session);
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    record.poisoned = true;
    throw;
  }
}

// Swaps in a new session; the one it replaces is wiped once released.
void install_session(std::unique_ptr<Session> session) {
  under_session_lock([&](std::unique_ptr<Session>& current) { current.swap(session); });
}

std::uint64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

fs::path vault_file() { return data_file_path(kNativeVaultFile); }

void save_session(const Session& session) {
  const std::string text =
      seal_vault(session.key, session.salt, session.iterations, session.items, session.created, now_seconds());
  if (auto error = replace_file_atomically(vault_file(), text)) throw CommandError(*error);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::array<char, 8192> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) text.append(buffer.data(), in.gcount());
  if (in.bad()) return std::nullopt;
  return text;
}

// Unicode scalar values of valid UTF-8: every byte that is not a continuation byte.
std::size_t count_characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string new_item_id() {
  std::array<unsigned char, 6> bytes{};
  fill_random(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "tq_";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

// Re-keys a session opened with a weaker iteration count and stores it again,
// keeping a backup of the previous file. The session takes the new key even when
// the backup or the save fails: the next save writes it anyway.
void upgrade_iterations(Session& session, std::string_view password) {
  std::vector<unsigned char> salt(kVaultSaltSize);
  VaultKey key;
  try {
    fill_random(salt);
    derive_vault_key(password, salt, kVaultIterations, key);
  } catch (const CommandError&) {
    return;  // keep the working key rather than half a new one
  }
  session.key.bytes = key.bytes;
  session.salt = std::move(salt);
  session.iterations = kVaultIterations;
  std::error_code ec;
  if (fs::exists(vault_file(), ec)) rotate_vault_backups();
  try {
    save_session(session);
  } catch (const CommandError&) {
  }
}

}  // namespace

void with_vault_session_lock(const std::function<void()>& work) {
  under_session_lock([&](std::unique_ptr<Session>&) { work(); });
}

}  // namespace store

bool accepts_vault_item(const Json& value) { return store::is_vault_item_record(value); }

Json cmd_vault_exists(const Args&, HostContext&) {
  std::error_code ec;
  return store::fs::exists(store::vault_file(), ec);
}

Json cmd_vault_create(const Args& args, HostContext&) {
  using namespace store;
  const std::string& password = args.text("password");
  if (count_characters(password) < 8) throw CommandError("主口令至少 8 个字符");

  auto session = std::make_unique<Session>();
  session->salt.resize(kVaultSaltSize);
  fill_random(session->salt);
  derive_vault_key(password, session->salt, kVaultIterations, session->key);
  session->created = now_seconds();
  session->iterations = kVaultIterations;
  // The file is written before the session changes, so a failed save keeps the old one.
  save_session(*session);
  install_session(std::move(session));
  return Json::array();
}

Json cmd_vault_unlock(const Args& args, HostContext&) {
  using namespace store;
  const std::string& password = args.text("password");
  const auto text = read_file(vault_file());
  if (!text) throw CommandError("尚未创建保险箱");
  const auto blob = parse_vault_blob(*text);
  if (!blob) throw CommandError("保险箱文件已损坏");
  const DecodedBlob decoded = decode_vault_blob(*blob);

  auto session = std::make_unique<Session>();
  derive_vault_key(password, decoded.salt, decoded.iterations, session->key);
  VaultData data = open_vault(session->key, decoded);
  session->items = std::move(data.items);
  session->created = data.created;
  session->salt = decoded.salt;
  session->iterations = decoded.iterations;
  if (session->iterations < kVaultIterations) upgrade_iterations(*session, password);

  Json items = vault_items_to_json(session->items);
  install_session(std::move(session));
  return items;
}

Json cmd_vault_lock(const Args&, HostContext&) {
  using namespace store;
  SessionRecord& record = session_record();
  std::unique_ptr<Session> ended;
  bool poisoned = false;
  {
    std::lock_guard lock(record.mutex);
    // Even a poisoned record gives up its key when asked to lock.
    ended.swap(record.session);
    poisoned = record.poisoned;
  }
  ended.reset();
  if (poisoned) throw CommandError(kPoisonedLock);
  return nullptr;
}

Json cmd_vault_upsert_item(const Args& args, HostContext&) {
  using namespace store;
  auto supplied = vault_item_from_json(args.item("item"));
  if (!supplied) throw CommandError("invalid args `item` for command `vault_upsert_item`");
  Json result;
  under_session_lock([&](std::unique_ptr<Session>& session) {
    if (!session) throw CommandError(kNotUnlocked);
    const std::uint64_t now = now_seconds();
    VaultItem& item = *supplied;
    if (!item.id.empty()) {
      auto stored = std::find_if(session->items.begin(), session->items.end(),
                                 [&](const VaultItem& candidate) { return candidate.id == item.id; });
      if (stored == session->items.end()) throw CommandError("凭据不存在，可能已被删除");
      item.created = stored->created;
      item.last_used = stored->last_used;
      item.use_count = stored->use_count;
      item.updated = now;
      wipe_vault_item(*stored);
      *stored = std::move(item);
    } else {
      item.id = new_item_id();
      item.created = now;
      item.updated = now;
      session->items.push_back(std::move(item));
    }
    save_session(*session);
    result = vault_items_to_json(session->items);
  });
  return result;
}

Json cmd_vault_delete_item(const Args& args, HostContext&) {
  using namespace store;
  const std::string& id = args.text("id");
  Json result;
  under_session_lock([&](std::unique_ptr<Session>& session) {
    if (!session) throw CommandError(kNotUnlocked);
    const auto removed = std::erase_if(session->items, [&](VaultItem& item) {
      if (item.id != id) return false;
      wipe_vault_item(item);
      return true;
    });
    if (removed == 0) throw CommandError("凭据不存在");
    save_session(*session);
    result = vault_items_to_json(session->items);
  });
  return result;
}

}  // namespace tessary
