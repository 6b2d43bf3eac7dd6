/*
 * Turns the argument list into an Options value in one left-to-right pass, then checks the rules
 * that span several options once all arguments are read. Branches that take a value pull the next
 * argument through one shared lambda, and numeric ones also pass through a range check. Anything
 * refused here is thrown as std::invalid_argument, so a caller gets either a complete result or a
 * message to print. Choosing between SQLite and PostgreSQL is a separate step on the finished
 * options.
 */
#include "options.h"

#include <charconv>
#include <stdexcept>

#include "db.h"

namespace tessary::server {

const char* const kUsage = R"(usage: tessary-server --data-dir DIR --port PORT [options]

  --data-dir DIR              folder of the SQLite database (created when missing)
  --port PORT                 port to listen on; 0 takes a free one
  --listen ADDRESS            address to listen on (default 127.0.0.1)
  --database URL              use PostgreSQL (postgresql://user@host/db) instead of SQLite
  --registration open|closed  whether new accounts can register (default open)
  --tls-cert FILE --tls-key FILE
                              serve HTTPS with this certificate chain and private key
  --plugins-dir DIR           also serve the plug-in centre's files (plugins/build.mjs output)
                              read-only under /tessary-plugins/
  --max-upload-mb N           largest request body accepted (default 32)
  --trust-proxy               take the client address from X-Forwarded-For (behind a reverse proxy)
  --update-feed FILE          serve FILE (JSON) as the app's update feed, /downloads/tessary/latest.json;
                              read at each request, so replacing the file publishes a release
  --no-access-log             leave out the log line of each request
  --threads N                 request worker threads, one per open connection (default 64)
  --db-connections N          database connections (default 8)
  --token-ttl SECONDS         lifetime of a login token (default 2592000, 30 days)
  --password-hash interactive|moderate|sensitive
                              Argon2id cost of account passwords (default moderate)
  --registrations-per-hour N  new accounts per client address per hour (default 20)
  --login-failures N          failed logins per account per 15 minutes (default 10;
                              a client address gets three times as many)

The first line on standard output is {"url":"http://ADDRESS:PORT/"}; log lines follow,
one JSON object each.
)";

namespace {

// Accepts the text only when from_chars consumed all of it: "80x" stops at the x and is refused,
// and so are empty text, a leading space and a plus sign. A value too large for 64 bits comes back
// as an error code instead of wrapping. Both bounds are inclusive.
std::int64_t number(const std::string& flag, const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument(flag + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Moves the loop's own index, so the consumed argument is not read again as a flag. A value
    // may itself start with dashes: "--listen --port" stores "--port" as the address.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
      return args[++i];
    };
    // Help does not end the loop, so a bad argument after it still throws. Units change as values
    // are stored: 32 megabytes become 32 << 20 = 33554432 bytes, and a token lifetime of 2592000
    // seconds becomes 2592000000 ms.
    if (flag == "--help" || flag == "-h") o.help = true;
    else if (flag == "--data-dir") o.data_dir = value();
    else if (flag == "--port") o.port = static_cast<int>(number(flag, value(), 0, 65535));
    else if (flag == "--listen") o.listen = value();
    else if (flag == "--database") o.database = value();
    else if (flag == "--registration") {
      const std::string& v = value();
      if (v != "open" && v != "closed") throw std::invalid_argument("--registration: expected open or closed");
      o.settings.registration_open = v == "open";
    } else if (flag == "--tls-cert") o.tls_cert = value();
    else if (flag == "--tls-key") o.tls_key = value();
    else if (flag == "--plugins-dir") o.plugins_dir = value();
    else if (flag == "--max-upload-mb") o.max_upload_bytes = static_cast<std::size_t>(number(flag, value(), 1, 4096)) << 20;
    else if (flag == "--trust-proxy") o.settings.trust_proxy = true;
    else if (flag == "--update-feed") o.settings.update_feed_file = value();
    else if (flag == "--no-access-log") o.access_log = false;
    else if (flag == "--threads") o.threads = static_cast<std::size_t>(number(flag, value(), 1, 1024));
    else if (flag == "--db-connections") o.db_connections = static_cast<std::size_t>(number(flag, value(), 1, 256));
    else if (flag == "--token-ttl") o.settings.token_ttl_ms = number(flag, value(), 1, 10LL * 365 * 24 * 3600) * 1000;
    else if (flag == "--password-hash") {
      if (!parse_hash_cost(value(), &o.settings.hash_cost)) {
        throw std::invalid_argument("--password-hash: expected interactive, moderate or sensitive");
      }
    } else if (flag == "--registrations-per-hour") {
      o.settings.registrations_per_address = number(flag, value(), 1, 1'000'000);
    } else if (flag == "--login-failures") {
      o.settings.login_failures_per_account = number(flag, value(), 1, 1'000'000);
      // Derived here, so giving 10 sets 30 per address; without the flag both limits keep the
      // defaults of Settings.
      o.settings.login_failures_per_address = 3 * o.settings.login_failures_per_account;
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  // Has to come before the checks below, or asking for help alone would fail on the missing port.
  if (o.help) return o;
  // The default of -1 means "not given"; 0 cannot serve for that because it asks for a free port.
  if (o.port < 0) throw std::invalid_argument("--port is required");
  if (o.database.empty() && o.data_dir.empty()) throw std::invalid_argument("--data-dir is required");
  if (!o.database.empty() && !is_postgres_target(o.database)) {
    throw std::invalid_argument("--database: expected a postgresql:// connection string");
  }
  // The two emptiness tests differ exactly when one of the pair was given without the other.
  if (o.tls_cert.empty() != o.tls_key.empty()) throw std::invalid_argument("--tls-cert and --tls-key go together");
  return o;
}

std::string database_target(const Options& options) {
  // The connection string wins when both it and a data folder are given.
  if (!options.database.empty()) return options.database;
  return (options.data_dir / "tessary-sync.sqlite3").string();
}

}  // namespace tessary::server
