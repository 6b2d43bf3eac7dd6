/*
 * Gives each server test its own database and an app over it, and turns plain arguments into
 * requests passed straight to handle_request. SetUp opens the database first, then builds the app
 * on it with a clock that reads the fixture's now. Requests made through post, register_user and
 * login all end in call, which packs the response into an Answer. On teardown the app goes before
 * the database, which then removes its own folder or schema.
 */
#pragma once
// A fresh database per test on either backend, and calls into the request
// handling without sockets. PostgreSQL is the scratch cluster the test run
// started (scratch-postgres.sh); each test gets its own schema in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "api.h"
#include "db.h"

namespace tessary::server::testing {

namespace fs = std::filesystem;

enum class Backend { sqlite, postgres };

// GoogleTest finds this by argument lookup and prints the name in place of raw bytes.
inline void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// Becomes the last part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::sqlite ? "Sqlite" : "Postgres";
}

// The scratch cluster's connection string, empty when PostgreSQL is not installed.
inline std::string scratch_postgres() {
  // The variable names a file whose first line is the connection string; an unreadable or empty
  // file also gives an empty result.
  const char* file = std::getenv("TESSARY_TEST_PG_FILE");
  if (!file) return {};
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Digits only, so the result can go unquoted into SQL and file names; the process id helps keep
// parallel test runs apart.
inline std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(::getpid());
}

// Owns what it creates and removes it when destroyed, so it can't be copied: two owners would
// clean up the same folder or schema.
struct TestDatabase {
  std::unique_ptr<Database> db;
  fs::path folder;           // SQLite
  std::string base, schema;  // PostgreSQL

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  TestDatabase() = default;
  ~TestDatabase() {
    // Connections are closed first, before the files or schema under them are removed.
    db.reset();
    if (!folder.empty()) fs::remove_all(folder);
    if (!schema.empty()) Database::open(base, 1)->exec("DROP SCHEMA " + schema + " CASCADE");
  }

  // Skips the test (with the reason) when the backend is not there.
  void open(Backend backend, std::size_t connections = 4) {
    if (backend == Backend::sqlite) {
      folder = fs::temp_directory_path() / ("tessary-server-test-" + random_suffix());
      fs::create_directories(folder);
      db = Database::open((folder / "sync.sqlite3").string(), connections);
      return;
    }
    base = scratch_postgres();
    // GTEST_SKIP returns from this function only, leaving db null, so the caller has to check
    // IsSkipped() before using it.
    if (base.empty()) GTEST_SKIP() << "PostgreSQL is not installed (Debian package postgresql); test skipped";
    // The leading letter makes the digits a valid unquoted identifier.
    const std::string name = "t" + random_suffix();
    Database::open(base, 1)->exec("CREATE SCHEMA " + name);
    // Recorded only once the schema exists, so the destructor never tries to drop one that was not
    // created.
    schema = name;
    // %3D is an encoded "=", so each connection starts with search_path set to the new schema and
    // unqualified table names land there. The "&" means base must already be a URI with a query
    // part.
    db = Database::open(base + "&options=-csearch_path%3D" + schema, connections);
  }
};

struct Answer {
  int status = 0;
  Json body;
  Fields headers;
  std::string raw;
  const Json& data() const { return body.at("data"); }
  std::string message() const { return body.value("message", ""); }
  // Matches the name exactly, including case, and returns the first hit; a missing header looks
  // the same as an empty one.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return {};
  }
};

// Test fixture: the app over a fresh database, a clock the test moves, the
// cheapest password hashing.
class ServerApiTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database.open(GetParam());
    if (IsSkipped()) return;
    settings.hash_cost = HashCost::minimal;
    // The lambda reads now on each call, so a test that changes now moves the app's time at once.
    app = std::make_unique<App>(App{settings, *database.db, [this] { return now; }});
  }

  Answer call(std::string_view method, std::string_view path, const std::string& body = "",
              const std::string& token = "", Fields query = {}, std::string peer = "10.0.0.1") {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.peer_address = std::move(peer);
    r.query = std::move(query);
    if (!token.empty()) r.headers.emplace_back("authorization", "Bearer " + token);
    Response res = handle_request(*app, r);
    // Parsing without exceptions turns a non-JSON body into a discarded value; use raw for those,
    // since data() and message() throw on it.
    Answer a{res.status, Json::parse(res.body, nullptr, false), res.headers, res.body};
    return a;
  }
  // The default type lets callers pass a braced list, from which no type can be deduced.
  template <class AnyJson = Json>
  Answer post(std::string_view path, const AnyJson& body, const std::string& token = "") {
    return call("POST", path, body.dump(), token);
  }

  std::string register_user(const std::string& name, const std::string& email = "", const std::string& phone = "",
                            const std::string& password = "secret-pass") {
    const Answer a = post("/api/v1/vault/auth/register",
                          {{"username", name}, {"email", email}, {"password", password}, {"nickname", ""}, {"phone", phone}});
    EXPECT_EQ(a.status, 200) << a.raw;
    // A failed registration is reported but doesn't stop the test; the empty token then makes
    // call() send no authorization header.
    return a.status == 200 ? a.data().at("token").get<std::string>() : std::string();
  }

  Answer login(const std::string& name, const std::string& password, std::string peer = "10.0.0.1") {
    return call("POST", "/api/v1/vault/auth/login", Json{{"username", name}, {"password", password}}.dump(), "", {},
                std::move(peer));
  }

  // Declared before app, so it is destroyed after it and the app never outlives its database.
  TestDatabase database;
  Settings settings;
  // Milliseconds since the epoch, 2025-06-15T15:06:40Z; a fixed start keeps results independent of
  // the real date.
  std::int64_t now = 1'750'000'000'000;
  std::unique_ptr<App> app;
};

}  // namespace tessary::server::testing
