/*
 * Implements accounts, login tokens and the one stored backup of each account. Handlers validate
 * the input first, then consult the rate counters where guessing or mass sign-up matters, and do
 * their related writes in one transaction. User name, e-mail and phone share a single table of
 * login names, whose uniqueness settles races between accounts; a violation is translated into a
 * 409 afterwards. Tokens are stored only as hashes and looked up by hash. Backups are kept as
 * opaque text with a checksum, which clients send back to detect that another device wrote in
 * between.
 */
#include "vault_api.h"

#include <atomic>
#include <optional>

#include "backup_upload.h"
#include "log.h"
#include "messages.h"
#include "rate_limits.h"

namespace tessary::server::vault_api {

namespace {

constexpr std::string_view kServiceName = "tessary-sync";
constexpr std::string_view kAvatarColors[] = {"emerald", "blue", "indigo", "amber", "rose"};
// Must be one of the colours above, because a profile whose colour is empty is set to this value
// and then checked against that list.
constexpr std::string_view kDefaultAvatar = "emerald";
constexpr std::size_t kUsernameMax = 64, kNicknameMax = 64, kEmailMax = 128, kPhoneMax = 32, kBioMax = 240;
constexpr std::size_t kPasswordMinChars = 6, kPasswordMaxBytes = 1024;
// Shortest time between two clean-ups in one process.
constexpr std::int64_t kPruneEveryMs = 60'000;
constexpr std::int64_t kRegistrationWindowMs = 3600'000;

// The order is a contract with account_from, which reads these columns by position. The "a."
// prefix requires each query to alias the accounts table as a.
const char* const kAccountColumns = "a.id, a.username, a.email, a.phone, a.nickname, a.bio, a.avatar_color, a.password_hash";

// ---- text rules -------------------------------------------------------------------

std::string trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Login names compare without case (ASCII) and surrounding space.
std::string name_key(std::string_view s) {
  // Bytes outside A to Z stay as they are, so names that differ only in the case of accented
  // letters remain distinct.
  std::string key = trim(s);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 does not, giving 1. The encoding itself is not validated.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_control(std::string_view s) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and count
  // as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The limit is in characters, not bytes, and line breaks and tabs are refused. Empty text fits, so
// callers that need a value test for that themselves.
bool fits(std::string_view s, std::size_t max_chars) { return code_points(s) <= max_chars && !has_control(s); }

// Non-empty, an "@", a "." after the last "@", no white space.
bool valid_email(std::string_view s) {
  const auto at = s.rfind('@');
  if (s.size() > 0 && s.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  // The search for the dot starts at the "@", so a dot in the front part alone does not count.
  return at != std::string_view::npos && s.find('.', at) != std::string_view::npos;
}

// Parses without exceptions; broken JSON and valid JSON of another kind, such as an array, both
// give nullopt.
std::optional<Json> parse_object(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// A string member as given; anything else reads as empty.
std::string text_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A secret member without a copy (empty unless a string).
std::string_view secret_of(const Json& obj, const char* key) {
  // The view points into the parsed object, so it must not be used after that object is changed,
  // wiped or destroyed.
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Wipes the password members of a parsed request once they have been used.
struct WipeMembers {
  // Holds a reference, so it must be declared after the object it wipes: locals are destroyed in
  // reverse order, which runs this destructor while the object still exists. Early returns are
  // covered the same way.
  Json& obj;
  std::initializer_list<const char*> keys;
  ~WipeMembers() {
    for (const char* key : keys) {
      const auto it = obj.find(key);
      // A member that is absent or not a string is skipped, so the key list may name members the
      // client left out.
      if (it != obj.end() && it->is_string()) wipe(it->get_ref<std::string&>());
    }
  }
};

std::string minutes_text(std::int64_t ms) {
  std::string text(msg::kTooManyAttempts);
  // Rounds up, so nobody is told to come back too early: 61000 ms gives 120999 / 60000 = 2
  // minutes, and 1 ms gives 1.
  const std::string minutes = std::to_string(std::max<std::int64_t>(1, (ms + 59'999) / 60'000));
  // The message has to contain the placeholder, which is 9 characters long; without it, find
  // answers npos and replace throws.
  text.replace(text.find("{minutes}"), 9, minutes);
  return text;
}

std::string client_address(const App& app, const Request& request) {
  // The forwarded header counts only when the operator enabled it; otherwise the socket's peer
  // address is used, whatever the client sent.
  if (app.settings.trust_proxy) {
    std::string_view forwarded = request.header("x-forwarded-for");
    // Takes the last entry, the one added by the nearest proxy: "a, b" gives "b". With no comma
    // the whole value is used, and an empty result falls back to the peer address.
    const auto comma = forwarded.rfind(',');
    if (comma != std::string_view::npos) forwarded.remove_prefix(comma + 1);
    std::string last = trim(forwarded);
    if (!last.empty()) return last;
  }
  return request.peer_address;
}

// ---- accounts and tokens ------------------------------------------------------------

struct Account {
  // An id of 0 means the row has not been inserted yet.
  std::int64_t id = 0;
  std::string username, email, phone, nickname, bio, avatar_color, password_hash;
};

// Filled by position: field order, column list and these indexes have to change together. The
// result must hold at least one row.
Account account_from(const SqlResult& r) {
  return {r.integer(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.text(0, 4),
          r.text(0, 5),    r.text(0, 6), r.text(0, 7)};
}

std::optional<Account> account_by_id(Database& db, std::int64_t id) {
  const SqlResult r = db.exec(std::string("SELECT ") + kAccountColumns + " FROM accounts a WHERE a.id = $1", {id});
  if (r.empty()) return std::nullopt;
  return account_from(r);
}

// Finds the account by any of its login names. The key must already have gone through name_key,
// since the comparison in SQL is exact.
std::optional<Account> account_by_login_name(Database& db, std::string_view key) {
  const SqlResult r = db.exec(std::string("SELECT ") + kAccountColumns +
                                  " FROM login_names n JOIN accounts a ON a.id = n.account_id WHERE n.name_key = $1",
                              {key});
  if (r.empty()) return std::nullopt;
  return account_from(r);
}

Json profile_json(const Account& a) {
  // Stored values may be empty, so the fallbacks are applied on output: the user name stands in
  // for a missing nickname, the default colour for a missing one. The password hash is left out.
  return {{"username", a.username}, {"nickname", a.nickname.empty() ? a.username : a.nickname},
          {"email", a.email},       {"phone", a.phone},
          {"bio", a.bio},           {"avatarColor", a.avatar_color.empty() ? std::string(kDefaultAvatar) : a.avatar_color}};
}

Json login_reply(const Account& a, const std::string& token) {
  Json data = profile_json(a);
  data["token"] = token;
  data["authMode"] = "password";
  return data;
}

// Runs in the caller's session, so the token is committed or rolled back with the caller's other
// writes. The plain token exists only in the return value and cannot be read back from the table.
std::string issue_token(Session& s, const App& app, std::int64_t account_id) {
  std::string token = new_token();
  const std::int64_t now = app.now_ms();
  s.exec("INSERT INTO tokens (token_hash, account_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
         {sha256_hex(token), account_id, now, now + app.settings.token_ttl_ms});
  return token;
}

// Expired tokens and finished rate windows are dropped now and then, not on every request.
void prune(App& app) {
  // Shared by all request threads of this process. It starts at 0, so the first call cleans up.
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = app.now_ms();
  std::int64_t previous = last.load();
  // When several threads find the interval over at once, the exchange succeeds for only one of
  // them; the others see a changed value and leave.
  if (now - previous < kPruneEveryMs || !last.compare_exchange_strong(previous, now)) return;
  app.db.exec("DELETE FROM tokens WHERE expires_at <= $1", {now});
  // Both kinds of window share the table, so the longer of the two lengths sets the cut-off. Using
  // the shorter one would delete counters that are still running.
  app.db.exec("DELETE FROM rate_limits WHERE window_start <= $1", {now - std::max(app.settings.rate_window_ms, kRegistrationWindowMs)});
}

// Which of the names a registration or profile change wanted is held by another account.
std::string_view taken_message(Database& db, std::int64_t self, const std::string& username_key,
                               const std::string& email_key, const std::string& phone_key) {
  // An empty key is a contact detail that was not given. A name held by the account itself is no
  // conflict; registration passes 0 as self because it has no account yet.
  const auto held = [&](const std::string& key) {
    if (key.empty()) return false;
    const SqlResult r = db.exec("SELECT account_id FROM login_names WHERE name_key = $1", {key});
    return !r.empty() && r.integer(0, 0) != self;
  };
  if (held(username_key)) return msg::kUsernameTaken;
  if (held(email_key)) return msg::kEmailTaken;
  if (held(phone_key)) return msg::kPhoneTaken;
  // Reached when the insert failed but no holder is found any more, for instance because the other
  // account released the name in the meantime. Some message is still needed.
  return msg::kUsernameTaken;
}

// The login names of an account besides its user name: e-mail and phone, unless equal to a name already held.
void insert_contact_names(Session& s, std::int64_t id, const std::string& username_key, const std::string& email_key,
                          const std::string& phone_key) {
  // Login names are unique across all kinds, so inserting the same key twice would make an account
  // collide with itself. Someone whose user name equals their e-mail gets one row, not two.
  if (!email_key.empty() && email_key != username_key) {
    s.exec("INSERT INTO login_names (name_key, account_id, kind) VALUES ($1, $2, 'email')", {email_key, id});
  }
  if (!phone_key.empty() && phone_key != username_key && phone_key != email_key) {
    s.exec("INSERT INTO login_names (name_key, account_id, kind) VALUES ($1, $2, 'phone')", {phone_key, id});
  }
}

std::string_view password_rule(std::string_view password) {
  // The upper limit is in bytes and comes first, which bounds the counting below; the lower limit
  // is in characters. An empty result means the password is acceptable.
  if (password.size() > kPasswordMaxBytes) return msg::kPasswordLong;
  if (code_points(password) < kPasswordMinChars) return msg::kPasswordShort;
  return {};
}

}  // namespace

std::int64_t account_of_token(App& app, std::string_view token) {
  // Text that cannot be a token is dropped before any hashing or database access.
  if (!is_token_shape(token)) return 0;
  // Expiry is tested in the query, so an expired token stops working at once, even while its row
  // waits for the next clean-up.
  const SqlResult r = app.db.exec("SELECT account_id FROM tokens WHERE token_hash = $1 AND expires_at > $2",
                                  {sha256_hex(token), app.now_ms()});
  return r.empty() ? 0 : r.integer(0, 0);
}

Response health(App& app, const Request&, std::int64_t) {
  Response res;
  const bool open = app.settings.registration_open;
  // The same facts appear at the top level and under "data", so clients can read either place.
  res.body = Json{{"success", true},
                  {"service", kServiceName},
                  {"registrationOpen", open},
                  {"data", {{"service", kServiceName}, {"registrationOpen", open}}}}
                 .dump();
  return res;
}

Response register_account(App& app, const Request& request, std::int64_t) {
  const std::string address = client_address(app, request);
  const RateRule per_address{app.settings.registrations_per_address, kRegistrationWindowMs};
  const std::string bucket = "register:" + address;
  // A wait of 0 reads as false, so the body runs only while the address is blocked. This comes
  // before parsing, which spares a blocked client's request the remaining work.
  if (const auto wait = rate_blocked_for(app.db, bucket, per_address, app.now_ms())) return reply_error(429, minutes_text(wait));
  if (!app.settings.registration_open) return reply_error(403, msg::kRegistrationClosed);

  auto body = parse_object(request.body);
  if (!body) return reply_error(400, msg::kBadJson);
  WipeMembers wipe_later{*body, {"password"}};
  const std::string username = trim(text_of(*body, "username"));
  const std::string email = trim(text_of(*body, "email"));
  const std::string phone = trim(text_of(*body, "phone"));
  std::string nickname = trim(text_of(*body, "nickname"));
  const std::string_view password = secret_of(*body, "password");
  // Has to follow the trimming, so that a nickname of spaces alone also falls back to the user
  // name.
  if (nickname.empty()) nickname = username;

  if (username.empty() || !fits(username, kUsernameMax)) return reply_error(400, msg::kUsernameInvalid);
  if (!email.empty() && (!valid_email(email) || !fits(email, kEmailMax))) return reply_error(400, msg::kEmailInvalid);
  if (!fits(phone, kPhoneMax)) return reply_error(400, msg::kPhoneInvalid);
  if (!fits(nickname, kNicknameMax)) return reply_error(400, msg::kNicknameInvalid);
  if (const auto rule = password_rule(password); !rule.empty()) return reply_error(400, rule);

  // Counted after validation, so a typing mistake does not use up the hourly allowance, and before
  // the costly hash, so an attempt that fails on a taken name still counts.
  rate_hit(app.db, bucket, per_address, app.now_ms());
  const std::string username_key = name_key(username), email_key = name_key(email), phone_key = name_key(phone);
  // The slow password hash is computed before the transaction starts, which keeps the transaction
  // short. The id is filled in by the insert below.
  Account account{0, username, email, phone, nickname, "", std::string(kDefaultAvatar), hash_password(password, app.settings.hash_cost)};
  std::string token;
  try {
    // Account, login names and first token are written together; a taken e-mail therefore also
    // undoes the account row inserted just before it.
    token = app.db.transaction([&](Session& s) {
      const std::int64_t now = app.now_ms();
      account.id = s.exec("INSERT INTO accounts (username, email, phone, nickname, bio, avatar_color, password_hash, "
                          "created_at, updated_at) VALUES ($1, $2, $3, $4, '', $5, $6, $7, $7) RETURNING id",
                          {username, email, phone, nickname, kDefaultAvatar, account.password_hash, now})
                       .integer(0, 0);
      s.exec("INSERT INTO login_names (name_key, account_id, kind) VALUES ($1, $2, 'username')", {username_key, account.id});
      insert_contact_names(s, account.id, username_key, email_key, phone_key);
      return issue_token(s, app, account.id);
    });
  } catch (const DatabaseError& e) {
    // Only a uniqueness failure means a name is taken. Other database errors travel on to the
    // general handler, which answers 503.
    if (!e.unique_violation) throw;
    // Looks the names up after the failure instead of before the insert, so two simultaneous
    // registrations are still decided by the database.
    return reply_error(409, taken_message(app.db, 0, username_key, email_key, phone_key));
  }
  log_event("info", "account_registered", {{"account", account.id}});
  return reply_data(login_reply(account, token));
}

Response login(App& app, const Request& request, std::int64_t) {
  auto body = parse_object(request.body);
  if (!body) return reply_error(400, msg::kBadJson);
  WipeMembers wipe_later{*body, {"password"}};
  // Despite its name, the member may hold a user name, e-mail or phone, because the lookup covers
  // all three kinds.
  const std::string key = name_key(text_of(*body, "username"));
  const std::string_view password = secret_of(*body, "password");
  if (key.empty() || password.empty()) return reply_error(400, msg::kLoginMissing);
  // No such password can have been set under the length rule, so it gets the ordinary wrong-login
  // answer without being hashed.
  if (password.size() > kPasswordMaxBytes) return reply_error(401, msg::kWrongLogin);

  const RateRule per_account{app.settings.login_failures_per_account, app.settings.rate_window_ms};
  const RateRule per_address{app.settings.login_failures_per_address, app.settings.rate_window_ms};
  // Uses the normalised key, so variants in case or spacing share one counter. Names without an
  // account are counted in the same way.
  const std::string account_bucket = "login:" + key;
  const std::string address_bucket = "login-from:" + client_address(app, request);
  const std::int64_t now = app.now_ms();
  // Both counters are read against the same time, and the longer wait is reported. With waits of 0
  // and 90000 ms the client is told 2 minutes.
  const std::int64_t wait = std::max(rate_blocked_for(app.db, account_bucket, per_account, now),
                                     rate_blocked_for(app.db, address_bucket, per_address, now));
  if (wait > 0) return reply_error(429, minutes_text(wait));

  std::optional<Account> account = account_by_login_name(app.db, key);
  const bool valid = account ? verify_password(account->password_hash, password)
                             : (verify_against_nothing(password, app.settings.hash_cost), false);
  if (!valid) {
    rate_hit(app.db, account_bucket, per_account, app.now_ms());
    rate_hit(app.db, address_bucket, per_address, app.now_ms());
    log_event("info", "login_failed", {{"client", client_address(app, request)}});
    return reply_error(401, msg::kWrongLogin);
  }
  // Only the account's counter is reset. The address keeps its failures, so one successful login
  // does not hide failed attempts on other accounts from the same place.
  rate_clear(app.db, account_bucket);
  prune(app);
  // A stored hash can be upgraded only at a login, when the plain password is at hand. Existing
  // tokens stay valid because the password itself is unchanged.
  if (needs_rehash(account->password_hash, app.settings.hash_cost)) {
    app.db.exec("UPDATE accounts SET password_hash = $2 WHERE id = $1",
                {account->id, hash_password(password, app.settings.hash_cost)});
  }
  const std::string token = app.db.transaction([&](Session& s) { return issue_token(s, app, account->id); });
  log_event("info", "login", {{"account", account->id}});
  return reply_data(login_reply(*account, token));
}

Response get_profile(App& app, const Request&, std::int64_t account_id) {
  // A token may resolve to an account whose row is gone by now; the client is then told that its
  // login has ended.
  const auto account = account_by_id(app.db, account_id);
  if (!account) return reply_error(401, msg::kAuthExpired);
  Json data = profile_json(*account);
  const SqlResult b = app.db.exec("SELECT item_count, identity_count FROM backups WHERE account_id = $1", {account_id});
  // An account without a backup has no row there, which is reported as false with zero counts, not
  // as an error.
  data["backupSummary"] = {{"hasBackup", !b.empty()},
                           {"itemCount", b.empty() ? 0 : b.integer(0, 0)},
                           {"identityCount", b.empty() ? 0 : b.integer(0, 1)}};
  return reply_data(std::move(data));
}

Response save_profile(App& app, const Request& request, std::int64_t account_id) {
  auto body = parse_object(request.body);
  if (!body) return reply_error(400, msg::kBadJson);
  auto account = account_by_id(app.db, account_id);
  if (!account) return reply_error(401, msg::kAuthExpired);
  // Members left out keep their value.
  const auto take = [&](const char* key, std::string& field) {
    // Presence is tested apart from the value: a missing member keeps the stored text, while an
    // empty one clears it. A member that is not a string reads as empty and so clears the field
    // too.
    if (body->contains(key)) field = trim(text_of(*body, key));
  };
  take("nickname", account->nickname);
  take("email", account->email);
  take("phone", account->phone);
  take("bio", account->bio);
  take("avatarColor", account->avatar_color);
  if (!fits(account->nickname, kNicknameMax)) return reply_error(400, msg::kNicknameInvalid);
  if (!account->email.empty() && (!valid_email(account->email) || !fits(account->email, kEmailMax))) {
    return reply_error(400, msg::kEmailInvalid);
  }
  if (!fits(account->phone, kPhoneMax)) return reply_error(400, msg::kPhoneInvalid);
  // Only the length is limited here, so a bio may contain line breaks, unlike the other text
  // fields.
  if (code_points(account->bio) > kBioMax) return reply_error(400, msg::kBioInvalid);
  // Clearing the colour selects the default; this has to happen before the list check, which would
  // refuse an empty value.
  if (account->avatar_color.empty()) account->avatar_color = kDefaultAvatar;
  if (std::find(std::begin(kAvatarColors), std::end(kAvatarColors), account->avatar_color) == std::end(kAvatarColors)) {
    return reply_error(400, msg::kAvatarInvalid);
  }
  const std::string username_key = name_key(account->username), email_key = name_key(account->email),
                    phone_key = name_key(account->phone);
  try {
    app.db.transaction([&](Session& s) {
      s.exec("UPDATE accounts SET nickname = $2, email = $3, phone = $4, bio = $5, avatar_color = $6, updated_at = $7 "
             "WHERE id = $1",
             {account_id, account->nickname, account->email, account->phone, account->bio, account->avatar_color,
              app.now_ms()});
      // The old contact names go first, or an unchanged e-mail would collide with its own row. The
      // user name's row stays, since this handler does not change it. If a new name is taken, the
      // rollback restores the old ones.
      s.exec("DELETE FROM login_names WHERE account_id = $1 AND kind <> 'username'", {account_id});
      insert_contact_names(s, account_id, username_key, email_key, phone_key);
    });
  } catch (const DatabaseError& e) {
    if (!e.unique_violation) throw;
    // The user name is passed as empty because it was not part of the change, and the account's
    // own id keeps names it already holds from being reported.
    return reply_error(409, taken_message(app.db, account_id, "", email_key, phone_key));
  }
  return reply_data(profile_json(*account));
}

Response change_password(App& app, const Request& request, std::int64_t account_id) {
  auto body = parse_object(request.body);
  if (!body) return reply_error(400, msg::kBadJson);
  // Declared before the views are used, but it wipes only when the handler returns, so both
  // passwords stay readable until then.
  WipeMembers wipe_later{*body, {"oldPassword", "newPassword"}};
  const std::string_view old_password = secret_of(*body, "oldPassword");
  const std::string_view new_password = secret_of(*body, "newPassword");
  if (const auto rule = password_rule(new_password); !rule.empty()) return reply_error(400, rule);

  const auto account = account_by_id(app.db, account_id);
  if (!account) return reply_error(401, msg::kAuthExpired);
  const RateRule per_account{app.settings.login_failures_per_account, app.settings.rate_window_ms};
  // Separate from the login counters, so mistakes made here do not block signing in, although the
  // same limit and window apply.
  const std::string bucket = "password:" + std::to_string(account_id);
  if (const auto wait = rate_blocked_for(app.db, bucket, per_account, app.now_ms())) return reply_error(429, minutes_text(wait));
  // A wrong current password is 403, not 401: 401 tells the client its login has ended.
  if (old_password.size() > kPasswordMaxBytes || !verify_password(account->password_hash, old_password)) {
    rate_hit(app.db, bucket, per_account, app.now_ms());
    return reply_error(403, msg::kOldPasswordWrong);
  }
  rate_clear(app.db, bucket);
  const std::string new_hash = hash_password(new_password, app.settings.hash_cost);
  // Every other device signs in again with the new password.
  const std::string token = app.db.transaction([&](Session& s) {
    s.exec("UPDATE accounts SET password_hash = $2, updated_at = $3 WHERE id = $1", {account_id, new_hash, app.now_ms()});
    // The order matters: all tokens go, including the one that made this request, and the
    // replacement is issued afterwards so that it survives. In one transaction, a failure leaves
    // the old password and tokens in place.
    s.exec("DELETE FROM tokens WHERE account_id = $1", {account_id});
    return issue_token(s, app, account_id);
  });
  log_event("info", "password_changed", {{"account", account_id}});
  return reply_data({{"token", token}});
}

Response get_backup(App& app, const Request& request, std::int64_t account_id) {
  // Lets a client compare checksums without the database having to deliver the whole blob.
  if (request.query_value("metaOnly") == "1") {
    const SqlResult r = app.db.exec(
        "SELECT a.email, b.payload_sha256, b.item_count, b.identity_count, b.updated_at "
        "FROM accounts a LEFT JOIN backups b ON b.account_id = a.id WHERE a.id = $1",
        {account_id});
    // The left join keeps the account's row even without a backup, so an empty result means that
    // the account itself is missing.
    if (r.empty()) return reply_error(401, msg::kAuthExpired);
    // A NULL checksum comes from the unmatched side of the join and marks the absence of a backup.
    const bool has = r.rows[0][1].has_value();
    Json data{{"hasBackup", has}, {"email", r.text(0, 0)}, {"itemCount", r.integer(0, 2)},
              {"identityCount", r.integer(0, 3)}, {"payloadSha256", r.text(0, 1)},
              {"updatedAt", has ? Json(iso_time(r.integer(0, 4))) : Json(nullptr)}};
    return reply_data(std::move(data));
  }
  SqlResult r = app.db.exec(
      "SELECT blob, payload_sha256, item_count, identity_count, updated_at FROM backups WHERE account_id = $1",
      {account_id});
  // Having no backup yet is a normal, successful answer, not a 404.
  if (r.empty()) return reply_data({{"hasBackup", false}, {"payloadSha256", ""}});
  // The stored envelope goes out as stored, spliced into the reply without being parsed again.
  std::string& blob = *r.rows[0][0];
  const std::string head = Json{{"hasBackup", true},
                                {"payloadSha256", r.text(0, 1)},
                                {"itemCount", r.integer(0, 2)},
                                {"identityCount", r.integer(0, 3)},
                                {"updatedAt", iso_time(r.integer(0, 4))}}
                               .dump();
  Response res;
  // Reserves room for the blob, the head and the fixed text around them, so a large backup is not
  // copied again as the string grows.
  res.body.reserve(blob.size() + head.size() + 64);
  // Drops the head's closing brace so that one more member can follow: {"a":1} becomes
  // {"a":1,"encryptedBlob":...}}. The final two braces close the data and the envelope. The stored
  // blob must be valid JSON, since nothing checks it here.
  res.body.append(R"({"success":true,"data":)").append(head, 0, head.size() - 1).append(R"(,"encryptedBlob":)");
  res.body.append(blob).append("}}");
  return res;
}

Response store_backup(App& app, const Request& request, std::int64_t account_id) {
  auto read = read_backup_upload(request.body);
  // The variant holds either the reason for a refusal or the accepted upload. The reference taken
  // next points into it, so it has to stay alive until the end.
  if (auto* refused = std::get_if<std::string_view>(&read)) return reply_error(400, *refused);
  const BackupUpload& up = std::get<BackupUpload>(read);

  const std::string_view envelope = up.envelope();
  // Taken over exactly the text that is stored, because later uploads are compared with this
  // value.
  const std::string sha = sha256_hex(envelope);
  const std::int64_t now = app.now_ms();
  SqlResult stored;
  // Each form is one statement: the check and the write cannot be split by another
  // writer, whichever instance it talks to.
  if (!up.base_sha256) {
    // No base was given, so the client asks for no conflict check: the upload replaces whatever is
    // stored.
    stored = app.db.exec(
        "INSERT INTO backups (account_id, blob, payload_sha256, item_count, identity_count, client_version, updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (account_id) DO UPDATE SET blob = excluded.blob, "
        "payload_sha256 = excluded.payload_sha256, item_count = excluded.item_count, "
        "identity_count = excluded.identity_count, client_version = excluded.client_version, updated_at = excluded.updated_at",
        {account_id, envelope, sha, up.item_count, up.identity_count, up.client_version, now});
  } else if (up.base_sha256->empty()) {
    // An empty base says the client knows of no backup. If another device stored one first,
    // nothing is inserted and the change count stays 0.
    stored = app.db.exec(
        "INSERT INTO backups (account_id, blob, payload_sha256, item_count, identity_count, client_version, updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (account_id) DO NOTHING",
        {account_id, envelope, sha, up.item_count, up.identity_count, up.client_version, now});
  } else {
    // Writes only if the stored checksum is still the one the client started from. Of two devices
    // that both start from checksum X, the first moves it to Y, and the second then matches no
    // row.
    stored = app.db.exec(
        "UPDATE backups SET blob = $3, payload_sha256 = $4, item_count = $5, identity_count = $6, client_version = $7, "
        "updated_at = $8 WHERE account_id = $1 AND payload_sha256 = $2",
        {account_id, *up.base_sha256, envelope, sha, up.item_count, up.identity_count, up.client_version, now});
  }
  // No changed row means the client's base is out of date, or that the backup it refers to does
  // not exist.
  if (stored.changed == 0) {
    // Read after the refused write, so it reports the state at this moment. The client needs this
    // checksum to fetch, merge and try again with a current base.
    const SqlResult current = app.db.exec("SELECT payload_sha256 FROM backups WHERE account_id = $1", {account_id});
    Response res = reply_error(409, msg::kConflict);
    res.body = Json{{"success", false},
                    {"message", msg::kConflict},
                    {"data", {{"payloadSha256", current.empty() ? "" : current.text(0, 0)}}}}
                   .dump();
    return res;
  }
  // The new checksum is the base for the client's next upload, so it can continue without fetching
  // the backup again.
  return reply_data({{"payloadSha256", sha}, {"updatedAt", iso_time(now)}, {"itemCount", up.item_count},
                     {"identityCount", up.identity_count}});
}

}  // namespace tessary::server::vault_api
