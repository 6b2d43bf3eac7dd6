// The sync protocol through the request handling, on SQLite and on PostgreSQL.
#include <thread>

#include "credentials.h"
#include "messages.h"
#include "server_test_env.h"

namespace tessary::server::testing {
namespace {

// The profile and backup paths each serve GET for reading and POST for writing, so the tests below
// tell the two apart by method alone.
constexpr const char* kRegister = "/api/v1/vault/auth/register";
constexpr const char* kLogin = "/api/v1/vault/auth/login";
constexpr const char* kProfile = "/api/v1/vault/auth/profile";
constexpr const char* kPassword = "/api/v1/vault/auth/password";
constexpr const char* kBackup = "/api/v1/vault/backup";

using OJson = nlohmann::ordered_json;

// Only the ciphertext varies, so two calls with the same text dump to the same bytes. The checksum
// test relies on that to work out the expected digest by itself.
OJson envelope(const std::string& ciphertext) {
  // Members deliberately out of alphabetical order: the server keeps the client's order.
  return OJson{{"format", "tessary-envelope"}, {"version", 1}, {"kdf", "PBKDF2-SHA256"},
                                {"iterations", 600000},         {"cipher", "AES-256-GCM"}, {"salt", "c2FsdA=="},
                                {"iv", "aXY="},                 {"ciphertext", ciphertext}};
}

// The base has three meanings: nullopt leaves the member out and overwrites whatever is stored, ""
// claims that no backup exists yet, and a checksum claims that exactly that backup is the stored
// one.
OJson upload(const std::string& ciphertext, std::optional<std::string> base, int items = 1) {
  OJson body{{"encryptedBlob", envelope(ciphertext)}, {"itemCount", items}, {"identityCount", 0},
            {"clientVersion", "desktop-2.5.18"}};
  // This asks whether a value was given, not whether it is non-empty: "" must still be sent,
  // because leaving it out would turn the guarded store into an overwrite.
  if (base) body["baseSha256"] = *base;
  return body;
}

TEST_P(ServerApiTest, RegisteredAccountLogsInByNameEmailOrPhoneWithoutCase) {
  const std::string token = register_user("Alice", "Alice@Example.com", "+86 138 0000 0000");
  ASSERT_FALSE(token.empty());
  // " ALICE " needs both trimming and case folding to match. The answer must still carry the
  // spelling given at registration, not the one typed here.
  for (const std::string& name : std::vector<std::string>{"alice", " ALICE ", "alice@example.COM", "+86 138 0000 0000"}) {
    const Answer a = login(name, "secret-pass");
    ASSERT_EQ(a.status, 200) << name << a.raw;
    EXPECT_EQ(a.data().at("username"), "Alice");
    EXPECT_EQ(a.data().at("email"), "Alice@Example.com");
    EXPECT_TRUE(is_token_shape(a.data().at("token").get<std::string>()));
  }
  // Unknown account and wrong password answer alike, so names cannot be probed.
  const Answer wrong = login("alice", "not-the-password");
  // Each failed login gets one thing wrong: the first has a real name with a bad password, this
  // one has a name that was never registered.
  const Answer unknown = login("nobody", "secret-pass");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.message(), msg::kWrongLogin);
  EXPECT_EQ(unknown.message(), msg::kWrongLogin);
  // An empty name is a malformed request, so it gets 400 rather than the 401 of a failed login.
  EXPECT_EQ(login("", "x").status, 400);
}

// The 409 rows collide with bob, who has to be registered first. The carol rows use a name that is
// free in this test, so their refusal can only come from the field under test.
TEST_P(ServerApiTest, RegistrationRulesAndTakenNames) {
  register_user("bob", "bob@example.com", "13900000000");
  struct Case {
    Json body;
    int status;
    std::string_view message;
  };
  // The over-long values sit at 65 characters for a name and 1025 for a password. A missing
  // password is reported like one that is too short.
  const Case cases[] = {
      {{{"username", "BOB"}, {"password", "secret-pass"}}, 409, msg::kUsernameTaken},
      {{{"username", "bob2"}, {"email", "BOB@example.com"}, {"password", "secret-pass"}}, 409, msg::kEmailTaken},
      {{{"username", "bob3"}, {"phone", "13900000000"}, {"password", "secret-pass"}}, 409, msg::kPhoneTaken},
      // A user name may not take over another account's e-mail as a login name.
      {{{"username", "bob@example.com"}, {"password", "secret-pass"}}, 409, msg::kUsernameTaken},
      {{{"username", "  "}, {"password", "secret-pass"}}, 400, msg::kUsernameInvalid},
      {{{"username", std::string(65, 'x')}, {"password", "secret-pass"}}, 400, msg::kUsernameInvalid},
      {{{"username", "tab\there"}, {"password", "secret-pass"}}, 400, msg::kUsernameInvalid},
      {{{"username", "carol"}, {"email", "carol-at-example"}, {"password", "secret-pass"}}, 400, msg::kEmailInvalid},
      {{{"username", "carol"}, {"password", "12345"}}, 400, msg::kPasswordShort},
      {{{"username", "carol"}, {"password", std::string(1025, 'p')}}, 400, msg::kPasswordLong},
      {{{"username", "carol"}}, 400, msg::kPasswordShort},
  };
  for (const Case& c : cases) {
    const Answer a = post(kRegister, c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump();
    EXPECT_EQ(a.message(), c.message) << c.body.dump();
  }
  // The broken text goes through call as a raw body, since a Json value could not hold it.
  EXPECT_EQ(call("POST", kRegister, "{not json").status, 400);
  // A user name equal to its own e-mail is one login name, not a clash.
  EXPECT_FALSE(register_user("dora@example.com", "DORA@example.com").empty());

  // Closing registration comes last because each later register request in this test would get
  // 403. The change takes effect on the running app without a restart.
  app->settings.registration_open = false;
  const Answer closed = post(kRegister, {{"username", "erin"}, {"password", "secret-pass"}});
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.message(), msg::kRegistrationClosed);
}

// Dave is there only to own an e-mail address that carol must not be able to take.
TEST_P(ServerApiTest, ProfileReadsAndSavesAndMovesTheLoginNames) {
  const std::string token = register_user("carol", "carol@example.com");
  register_user("dave", "dave@example.com");
  Answer got = call("GET", kProfile, "", token);
  ASSERT_EQ(got.status, 200);
  // Registration gave no nickname or colour, so the nickname falls back to the user name and the
  // colour to "emerald".
  EXPECT_EQ(got.data().at("nickname"), "carol");
  EXPECT_EQ(got.data().at("avatarColor"), "emerald");
  EXPECT_EQ(got.data().at("backupSummary").at("hasBackup"), false);

  const Answer saved = post(kProfile,
                            {{"nickname", "卡罗"}, {"email", "new@example.com"}, {"phone", "123"}, {"bio", "备注"},
                             {"avatarColor", "rose"}},
                            token);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.data().at("nickname"), "卡罗");
  got = call("GET", kProfile, "", token);
  EXPECT_EQ(got.data().at("email"), "new@example.com");
  EXPECT_EQ(got.data().at("avatarColor"), "rose");
  // Saving the profile has to swap the login names as well: the new e-mail and the phone work at
  // once, and the old e-mail stops working.
  EXPECT_EQ(login("new@example.com", "secret-pass").status, 200);
  EXPECT_EQ(login("carol@example.com", "secret-pass").status, 401);
  EXPECT_EQ(login("123", "secret-pass").status, 200);

  // Members left out keep their value.
  ASSERT_EQ(post(kProfile, {{"bio", "只改备注"}}, token).status, 200);
  EXPECT_EQ(call("GET", kProfile, "", token).data().at("nickname"), "卡罗");

  EXPECT_EQ(post(kProfile, {{"email", "dave@example.com"}}, token).message(), msg::kEmailTaken);
  EXPECT_EQ(post(kProfile, {{"avatarColor", "purple"}}, token).status, 400);
  EXPECT_EQ(post(kProfile, {{"email", "no at sign"}}, token).status, 400);
  EXPECT_EQ(post(kProfile, {{"nickname", std::string(65, 'n')}}, token).status, 400);
  EXPECT_EQ(post(kProfile, {{"bio", std::string(241, 'b')}}, token).status, 400);
  // The five refused saves before this must not have changed the address set earlier, not even the
  // one that asked for dave's.
  EXPECT_EQ(call("GET", kProfile, "", token).data().at("email"), "new@example.com");
}

// The stored checksum acts as the version. It moves from "one" to "two" to "pushed", and after
// each move an upload based on an earlier value must get 409 and leave the stored backup alone.
TEST_P(ServerApiTest, BackupStoreIsACompareAndSwapOnTheStoredChecksum) {
  const std::string token = register_user("erin");
  Answer meta = call("GET", kBackup, "", token, {{"metaOnly", "1"}});
  ASSERT_EQ(meta.status, 200);
  EXPECT_EQ(meta.data().at("hasBackup"), false);
  EXPECT_EQ(call("GET", kBackup, "", token).data().at("hasBackup"), false);

  const Answer first = post(kBackup, upload("one", ""), token);
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string sha1 = first.data().at("payloadSha256");
  // The checksum covers the compact dump of the envelope in the client's member order. Sorting the
  // members or adding spaces on the server would change the digest, and a client could no longer
  // compute it from its own copy.
  EXPECT_EQ(sha1, sha256_hex(envelope("one").dump()));

  // "" promises there is no backup yet; a stale checksum promises an older one.
  const Answer again = post(kBackup, upload("two", ""), token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.message(), msg::kConflict);
  // The conflict answer names the checksum that is stored now, which is the base an upload needs
  // to succeed.
  EXPECT_EQ(again.data().at("payloadSha256"), sha1);
  const Answer second = post(kBackup, upload("two", sha1, 5), token);
  ASSERT_EQ(second.status, 200);
  const std::string sha2 = second.data().at("payloadSha256");
  // sha1 was the right base one step earlier; storing "two" made it stale.
  EXPECT_EQ(post(kBackup, upload("three", sha1), token).status, 409);
  // An upload without a checksum overwrites whatever is there.
  const Answer pushed = post(kBackup, upload("pushed", std::nullopt, 7), token);
  ASSERT_EQ(pushed.status, 200);
  // An overwrite moves the checksum too, so sha2 no longer matches although no guarded upload came
  // after it.
  EXPECT_EQ(post(kBackup, upload("late", sha2), token).status, 409);

  const Answer fetched = call("GET", kBackup, "", token);
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.data().at("hasBackup"), true);
  EXPECT_EQ(fetched.data().at("payloadSha256"), pushed.data().at("payloadSha256"));
  EXPECT_EQ(fetched.data().at("encryptedBlob").at("ciphertext"), "pushed");
  // Member order as the client sent it.
  EXPECT_NE(fetched.raw.find(R"("encryptedBlob":{"format":"tessary-envelope","version":1,"kdf")"), std::string::npos);

  meta = call("GET", kBackup, "", token, {{"metaOnly", "1"}});
  EXPECT_EQ(meta.data().at("hasBackup"), true);
  // The count is 7 from the last push, not 5 from "two", so the counts are replaced together with
  // the envelope.
  EXPECT_EQ(meta.data().at("itemCount"), 7);
  // This test never moves the fixture's clock, so the time can be compared exactly: it is
  // 1,750,000,000 seconds after the Unix epoch, written in UTC with milliseconds.
  EXPECT_EQ(meta.data().at("updatedAt"), "2025-06-15T15:06:40.000Z");
  EXPECT_FALSE(meta.data().contains("encryptedBlob"));
  EXPECT_EQ(call("GET", kProfile, "", token).data().at("backupSummary").at("itemCount"), 7);

  // Accounts never see each other's backups.
  EXPECT_EQ(call("GET", kBackup, "", register_user("frank")).data().at("hasBackup"), false);
}

TEST_P(ServerApiTest, OnlyEncryptedEnvelopesAreStored) {
  const std::string token = register_user("gina");
  Json deep = Json::array();
  // Each pass wraps the value in one more array, giving 21 levels with the empty one it starts
  // from. Json::array is spelled out because plain braces around a single Json value may copy it
  // instead of wrapping it.
  for (int i = 0; i < 20; ++i) deep = Json::array({deep});
  OJson nested = envelope("x");
  // Format and ciphertext stay valid here, so the depth of the extra member is the only reason
  // left to refuse this envelope.
  nested["extra"] = deep;
  struct Case {
    OJson body;
    std::string_view message;
  };
  // Rows about counts, base and client version carry a good envelope, so the message must come
  // from the field under test. Counts have to be whole, non-negative numbers: -1, 1.5 and the
  // string "3" are all refused.
  const Case refused[] = {
      {{{"encryptedBlob", {{"items", Json::array()}}}}, msg::kNotEnvelope},  // a plaintext document
      {{{"encryptedBlob", {{"format", "tessary-envelope"}}}}, msg::kNotEnvelope},
      {{{"encryptedBlob", "not json"}}, msg::kNotEnvelope},
      {{{"encryptedBlob", nested}}, msg::kNotEnvelope},
      {{{"itemCount", 1}}, msg::kNotEnvelope},
      {{{"encryptedBlob", envelope("x")}, {"itemCount", -1}}, msg::kBadCounts},
      {{{"encryptedBlob", envelope("x")}, {"itemCount", 1.5}}, msg::kBadCounts},
      {{{"encryptedBlob", envelope("x")}, {"identityCount", "3"}}, msg::kBadCounts},
      {{{"encryptedBlob", envelope("x")}, {"baseSha256", "abc"}}, msg::kBadBase},
      {{{"encryptedBlob", envelope("x")}, {"baseSha256", 5}}, msg::kBadBase},
      {{{"encryptedBlob", envelope("x")}, {"clientVersion", std::string(65, 'v')}}, msg::kBadClientVersion},
  };
  for (const Case& c : refused) {
    const Answer a = post(kBackup, c.body, token);
    EXPECT_EQ(a.status, 400) << c.body.dump().substr(0, 120);
    EXPECT_EQ(a.message(), c.message) << c.body.dump().substr(0, 120);
  }
  // Malformed JSON anywhere, including inside parts of the envelope no rule looks at.
  for (const std::string raw : {R"([1,2)", R"({"encryptedBlob":{"format":"tessary-envelope","ciphertext":"x","extra":[1,tru]}})",
                                R"({"encryptedBlob":{"format":"tessary-envelope","ciphertext":"x\q"}})",
                                R"({"encryptedBlob":{"format":"tessary-envelope","ciphertext":"x"}} trailing)",
                                "{\"encryptedBlob\":{\"format\":\"tessary-envelope\",\"ciphertext\":\"a\tb\"}}"}) {
    // The samples are sent as raw text because they are not valid JSON: a cut-off array, a
    // misspelt literal, an unknown escape, text after the end, and a real tab byte inside a
    // string.
    EXPECT_EQ(call("POST", kBackup, raw, token).status, 400) << raw;
  }
  // After all these refusals the account still has no backup, so a rejected upload leaves nothing
  // behind.
  EXPECT_EQ(call("GET", kBackup, "", token).data().at("hasBackup"), false);
  // The envelope as JSON text is taken too, and stored as the object.
  const Answer text_form = post(kBackup, {{"encryptedBlob", envelope("as text").dump()}, {"baseSha256", ""}}, token);
  ASSERT_EQ(text_form.status, 200) << text_form.raw;
  // Looking up a member throws on a JSON string, so this line also proves that the blob comes back
  // as an object.
  EXPECT_EQ(call("GET", kBackup, "", token).data().at("encryptedBlob").at("ciphertext"), "as text");
}

TEST_P(ServerApiTest, TokensExpireAreKeptOnlyAsDigestsAndMustBeWellFormed) {
  // The lifetime is set before registering, so the token is issued under the one-minute limit.
  app->settings.token_ttl_ms = 60'000;
  const std::string token = register_user("hank");
  EXPECT_EQ(call("GET", kProfile, "", token).status, 200);
  const SqlResult stored = database.db->exec("SELECT token_hash FROM tokens");
  ASSERT_EQ(stored.rows.size(), 1u);
  // The row holds the SHA-256 of the token, so the token itself cannot be read back from the
  // table. The server has to hash what a client presents before it can look it up.
  EXPECT_EQ(stored.text(0, 0), sha256_hex(token));

  // The cases are no header at all, a scheme without a token, the wrong scheme, a token one
  // character short and one a character too long. They all get the same 401 and message.
  for (const std::string& header : std::vector<std::string>{"", "Bearer", "Basic " + token, "Bearer " + token.substr(1), "Bearer " + token + "0"}) {
    Request r{.method = "GET", .path = kProfile, .body = "", .peer_address = "10.0.0.1"};
    if (!header.empty()) r.headers.emplace_back("authorization", header);
    const Response res = handle_request(*app, r);
    EXPECT_EQ(res.status, 401) << header;
    EXPECT_EQ(Json::parse(res.body).at("message"), msg::kAuthExpired);
  }
  Request lower{.method = "GET", .path = kProfile, .body = "", .peer_address = "10.0.0.1"};
  // The scheme name is matched without regard to case.
  lower.headers.emplace_back("authorization", "bearer " + token);
  EXPECT_EQ(handle_request(*app, lower).status, 200);

  // The limit is exact: at 59,999 ms the token still works, and at 60,000 ms it is expired. The
  // request in between does not extend its life.
  now += 59'999;
  EXPECT_EQ(call("GET", kBackup, "", token, {{"metaOnly", "1"}}).status, 200);
  now += 1;
  EXPECT_EQ(call("GET", kBackup, "", token, {{"metaOnly", "1"}}).status, 401);
  EXPECT_EQ(post(kBackup, upload("x", ""), token).status, 401);
}

// The two limits are told apart by spreading attempts over addresses and names, so that only one
// counter can be the cause of each 429. Time is moved through the fixture's clock, so nothing has
// to sleep.
TEST_P(ServerApiTest, FailedLoginsAreLimitedPerAccountAndPerAddress) {
  app->settings.login_failures_per_account = 3;
  app->settings.login_failures_per_address = 5;
  register_user("ivan");
  register_user("judy");
  // The third failure is itself still answered with 401; the block shows from the next attempt on.
  // Three failures stay below the address limit of 5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("ivan", "wrong", "10.0.0.2").status, 401);
  // Now even the right password waits, from any address.
  Answer blocked = login("ivan", "secret-pass", "10.0.0.3");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.message(), "尝试次数过多，请 15 分钟后再试");
  now += 14 * 60'000;
  // After 14 of the 15 minutes one is left. The upper-case name must hit the same counter, or
  // changing the case would get round the wait.
  EXPECT_EQ(login("IVAN", "secret-pass", "10.0.0.3").message(), "尝试次数过多，请 1 分钟后再试");
  now += 60'000;
  EXPECT_EQ(login("ivan", "secret-pass", "10.0.0.3").status, 200);

  // A success clears the account's count.
  for (int i = 0; i < 2; ++i) login("judy", "wrong", "10.0.0.4");
  EXPECT_EQ(login("judy", "secret-pass", "10.0.0.4").status, 200);
  EXPECT_EQ(login("judy", "wrong", "10.0.0.5").status, 401);
  // Judy has failed three times by now, but the success in between reset her count to zero.
  // Without that reset this login would be blocked.
  EXPECT_EQ(login("judy", "secret-pass", "10.0.0.5").status, 200);

  // One address guessing across many accounts (existing or not) is stopped too.
  for (int i = 0; i < 5; ++i) login("guess" + std::to_string(i), "wrong", "10.0.0.9");
  // Each guessed name failed only once, so no account is near its limit of 3, but the address has
  // reached 5. The same login from another address on the next line shows that judy's account is
  // not blocked.
  EXPECT_EQ(login("judy", "secret-pass", "10.0.0.9").status, 429);
  EXPECT_EQ(login("judy", "secret-pass", "10.0.0.8").status, 200);
}

TEST_P(ServerApiTest, ClientAddressComesFromTheProxyOnlyWhenTrusted) {
  // The account limit is set far out of reach, because every attempt is for kate and only the
  // address counter should decide.
  app->settings.login_failures_per_address = 2;
  app->settings.login_failures_per_account = 100;
  register_user("kate");
  // The peer address is the same for every attempt, as it would be behind a proxy; only the
  // forwarded header and the password change.
  const auto attempt = [&](const std::string& forwarded, const std::string& password) {
    Request r{.method = "POST", .path = kLogin, .peer_address = "127.0.0.1"};
    const std::string body = Json{{"username", "kate"}, {"password", password}}.dump();
    r.body = body;
    r.headers.emplace_back("x-forwarded-for", forwarded);
    return handle_request(*app, r).status;
  };
  // Untrusted: the header is ignored, every attempt is the proxy's own address.
  attempt("1.1.1.1", "wrong");
  attempt("2.2.2.2", "wrong");
  // Two failures under different header values add up to the limit of 2, because both count for
  // 127.0.0.1.
  EXPECT_EQ(attempt("3.3.3.3", "secret-pass"), 429);
  app->settings.trust_proxy = true;
  attempt("spoofed, 4.4.4.4", "wrong");
  attempt("spoofed, 4.4.4.4", "wrong");
  EXPECT_EQ(attempt("5.5.5.5, 4.4.4.4", "secret-pass"), 429);
  EXPECT_EQ(attempt("4.4.4.4, 6.6.6.6", "secret-pass"), 200);
}

TEST_P(ServerApiTest, PasswordChangeNeedsTheOldOneAndEndsOtherLogins) {
  const std::string token = register_user("liam");
  // A second login gives the account two live tokens, so the test can check that a password change
  // ends both.
  const std::string other_device = login("liam", "secret-pass").data().at("token");
  const Answer wrong = post(kPassword, {{"oldPassword", "nope-nope"}, {"newPassword", "brand-new-pass"}}, token);
  // 403, not 401: a 401 would log the client out.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.message(), msg::kOldPasswordWrong);
  EXPECT_EQ(post(kPassword, {{"oldPassword", "secret-pass"}, {"newPassword", "short"}}, token).message(),
            msg::kPasswordShort);

  // The old password is still accepted here, which shows that the two refused attempts changed
  // nothing.
  const Answer changed = post(kPassword, {{"oldPassword", "secret-pass"}, {"newPassword", "brand-new-pass"}}, token);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  // The change ends the token that asked for it as well, so the client must go on with the one in
  // this answer or it is logged out.
  const std::string fresh = changed.data().at("token");
  EXPECT_EQ(call("GET", kProfile, "", fresh).status, 200);
  EXPECT_EQ(call("GET", kProfile, "", token).status, 401);
  EXPECT_EQ(call("GET", kProfile, "", other_device).status, 401);
  EXPECT_EQ(login("liam", "secret-pass").status, 401);
  EXPECT_EQ(login("liam", "brand-new-pass").status, 200);
}

TEST_P(ServerApiTest, PasswordsAreArgon2idAndRehashedWhenTheCostChanges) {
  register_user("mona");
  // Reads the hash afresh on each call. Taking the first row is enough because mona is the only
  // account in this test.
  const auto stored = [&] { return database.db->exec("SELECT password_hash FROM accounts").text(0, 0); };
  const std::string minimal = stored();
  EXPECT_TRUE(minimal.starts_with("$argon2id$")) << minimal;
  EXPECT_EQ(minimal.find("secret-pass"), std::string::npos);
  app->settings.hash_cost = HashCost::interactive;
  // A rehash needs the plain password, which the server has at hand only while a login is being
  // checked, so raising the cost takes effect at the next successful login.
  ASSERT_EQ(login("mona", "secret-pass").status, 200);
  EXPECT_NE(stored(), minimal);
  // A different string alone could come from a new salt; this check shows that the new hash really
  // has the new cost. The login after it proves that the password still matches.
  EXPECT_FALSE(needs_rehash(stored(), HashCost::interactive));
  EXPECT_EQ(login("mona", "secret-pass").status, 200);
}

TEST_P(ServerApiTest, RoutingAnswersUnknownPathsMethodsAndPreflights) {
  EXPECT_EQ(call("GET", "/api/v1/vault/nothing").status, 404);
  const Answer wrong_method = call("DELETE", kBackup);
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("Allow"), "GET, POST, OPTIONS");
  const Answer preflight = call("OPTIONS", kBackup);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  // The shared headers must be on refusals as well as on successes. A browser hides a cross-origin
  // answer without the allow-origin header from the page, so a client could not even read the
  // error.
  for (const Answer& a : {wrong_method, preflight, call("GET", "/api/v1/vault/health"), call("GET", kProfile)}) {
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
  }
  const Answer health = call("GET", "/api/v1/vault/health");
  EXPECT_EQ(health.body.at("success"), true);
  // The health values are read from the top level of the body, not through data() as in the other
  // tests.
  EXPECT_EQ(health.body.at("registrationOpen"), true);
}

// Many writers holding the same checksum: exactly one store wins, on either backend.
TEST_P(ServerApiTest, ConcurrentStoresFromOneBaseLetExactlyOneThrough) {
  const std::string token = register_user("nina");
  const std::string base = post(kBackup, upload("start", ""), token).data().at("payloadSha256");
  constexpr int kWriters = 8;
  // The counters are atomic because the writers add to them from their own threads.
  std::atomic<int> stored{0}, conflicts{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference, which is fine only because all threads are joined before
    // those locals go away.
    writers.emplace_back([&, i] {
      const int status = post(kBackup, upload("writer " + std::to_string(i), base), token).status;
      if (status == 200) ++stored;
      else if (status == 409) ++conflicts;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(stored, 1);
  // With 8 writers this expects 1 store and 7 conflicts. Any other status is counted in neither,
  // so a single server error would leave 6 conflicts and fail here.
  EXPECT_EQ(conflicts, kWriters - 1);
}

// Each test above runs once for each backend listed here, so both must give the same answers.
// Another backend joins the whole suite by being added to this list.
INSTANTIATE_TEST_SUITE_P(Backends, ServerApiTest, ::testing::Values(Backend::sqlite, Backend::postgres), backend_name);

}  // namespace
}  // namespace tessary::server::testing
