/*
 * Checks how command-line arguments become the server's options: defaults, explicit values and
 * refusals. Each test passes a list of arguments through a small helper to parse_options and looks
 * at the resulting struct or the exception. The database location is not read from a field but
 * worked out by database_target from the parsed options.
 */
#include <gtest/gtest.h>

#include "options.h"

namespace tessary::server {
namespace {

// Takes the vector by value so that tests can pass a braced list directly.
Options parse(std::vector<std::string> args) { return parse_options(args); }

TEST(ServerOptions, MinimalCommandLineGivesSqliteInTheDataFolder) {
  const Options o = parse({"--data-dir", "/srv/tessary", "--port", "0"});
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.listen, "127.0.0.1");
  EXPECT_TRUE(o.settings.registration_open);
  EXPECT_EQ(o.settings.hash_cost, HashCost::moderate);
  // Without --database the target is a SQLite file inside the data folder.
  EXPECT_EQ(database_target(o), "/srv/tessary/tessary-sync.sqlite3");
}

TEST(ServerOptions, EveryOptionIsRead) {
  // There is no --data-dir here: naming a database is enough.
  const Options o = parse({"--port", "8443", "--database", "postgresql://sync@db/tessary", "--registration", "closed",
                           "--listen", "0.0.0.0", "--tls-cert", "c.pem", "--tls-key", "k.pem", "--max-upload-mb", "8",
                           "--trust-proxy", "--no-access-log", "--threads", "4", "--db-connections", "3", "--token-ttl", "60",
                           "--password-hash", "interactive", "--login-failures", "4",
                           "--registrations-per-hour", "7", "--update-feed", "/srv/feed/latest.json"});
  EXPECT_EQ(database_target(o), "postgresql://sync@db/tessary");
  EXPECT_FALSE(o.settings.registration_open);
  // Megabytes become bytes by a shift of 20, so 8 gives 8,388,608.
  EXPECT_EQ(o.max_upload_bytes, 8u << 20);
  EXPECT_TRUE(o.settings.trust_proxy);
  EXPECT_FALSE(o.access_log);
  EXPECT_EQ(o.threads, 4u);
  EXPECT_EQ(o.db_connections, 3u);
  // The option is in seconds and the setting in milliseconds.
  EXPECT_EQ(o.settings.token_ttl_ms, 60'000);
  EXPECT_EQ(o.settings.hash_cost, HashCost::interactive);
  EXPECT_EQ(o.settings.login_failures_per_account, 4);
  // No option here names the per-address limit; with 4 per account, 12 is expected.
  EXPECT_EQ(o.settings.login_failures_per_address, 12);
  EXPECT_EQ(o.settings.registrations_per_address, 7);
  EXPECT_EQ(o.settings.update_feed_file, "/srv/feed/latest.json");
}

TEST(ServerOptions, MistakesAreRefusedWithTheReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--data-dir", "d"},                                     // no port
      {"--port", "0"},                                         // no data folder, no database
      {"--data-dir", "d", "--port", "70000"},                  // port out of range
      {"--data-dir", "d", "--port", "80x"},                    // not a number
      {"--data-dir", "d", "--port", "0", "--registration", "maybe"},
      {"--data-dir", "d", "--port", "0", "--database", "mysql://x"},
      {"--data-dir", "d", "--port", "0", "--tls-cert", "c.pem"},  // key missing
      {"--data-dir", "d", "--port", "0", "--password-hash", "weak"},
      {"--data-dir", "d", "--port", "0", "--frobnicate"},
      {"--data-dir", "d", "--port"},                           // value missing
  };
  // Only the exception type is checked; the last argument is printed to identify the failing row.
  for (const auto& args : bad) EXPECT_THROW(parse(args), std::invalid_argument) << args.back();
}

}  // namespace
}  // namespace tessary::server
