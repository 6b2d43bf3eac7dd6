// tessary-server: the self-hosted vault sync server.
//   tessary-server --data-dir DIR --port PORT [--database postgresql://…] [--registration open|closed]
// See --help for every option.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "api.h"
#include "db.h"
#include "http_server.h"
#include "log.h"
#include "options.h"

using namespace tessary::server;

namespace {

// Makes the host part of the printed URL. A wildcard address is no destination to connect to, so
// loopback stands in for it; other IPv6 addresses get the brackets a URL needs, as in fd00::5 to
// [fd00::5].
std::string printable_host(const std::string& listen) {
  if (listen == "0.0.0.0" || listen.empty()) return "127.0.0.1";
  if (listen == "::") return "[::1]";
  if (listen.find(':') != std::string::npos) return "[" + listen + "]";
  return listen;
}

void prepare_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // Only a folder made here is narrowed to its owner; an existing one keeps the permissions it
  // has.
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "tessary-server: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Stop signals are taken by one thread that shuts the listener down; requests in
  // flight finish first.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so it must be set before any are started: one left with the signals
  // unblocked could take SIGTERM's default action and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Database> db;
  std::unique_ptr<httplib::Server> http;
  try {
    if (options.database.empty()) prepare_data_dir(options.data_dir);
    db = Database::open(database_target(options), options.db_connections);
    http = make_http_server({options.tls_cert, options.tls_key, options.max_upload_bytes, options.threads});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessary-server: %s\n", e.what());
    return 1;
  }

  if (!options.plugins_dir.empty() && !serve_plugin_centre(*http, options.plugins_dir)) {
    std::fprintf(stderr, "tessary-server: --plugins-dir: %s is not a folder\n", options.plugins_dir.c_str());
    return 1;
  }

  // app refers to *db, and the handler refers to app; both stay alive because main does not leave
  // this scope until listening has ended.
  App app{options.settings, *db, system_now_ms};
  mount(*http, [&app](const Request& request) { return handle_request(app, request); }, options.access_log);

  int port = options.port;
  // Port 0 lets the system pick a free port, and the number it chose replaces 0 for the URL and
  // the log.
  if (port == 0) port = http->bind_to_any_port(options.listen);
  else if (!http->bind_to_port(options.listen, port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "tessary-server: cannot listen on %s:%d\n", options.listen.c_str(), options.port);
    return 1;
  }

  const std::string scheme = options.tls_cert.empty() ? "http" : "https";
  // Printed after the bind, so the port is already the real one; std::endl flushes, so a reader on
  // a pipe gets the line at once.
  std::cout << nlohmann::json{{"url", scheme + "://" + printable_host(options.listen) + ":" + std::to_string(port) + "/"}}.dump()
            << std::endl;
  log_event("info", "started",
            {{"listen", options.listen}, {"port", port}, {"tls", !options.tls_cert.empty()},
             {"database", db->is_postgres() ? "postgresql" : "sqlite"},
             {"registration", options.settings.registration_open ? "open" : "closed"}});

  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    log_event("info", "stopping", {{"signal", signal_number}});
    // Makes listen_after_bind() return in the main thread, which is blocked there until then.
    http->stop();
  });
  const bool clean = http->listen_after_bind();
  if (!clean) log_event("error", "listener_failed");
  // Wakes the signal thread when the listener ended by itself.
  if (stopper.joinable()) {
    // After a signal the thread may already be past sigwait(), and this extra SIGTERM then changes
    // nothing. The join is required: destroying a joinable std::thread terminates the program.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  log_event("info", "stopped");
  return clean ? 0 : 1;
}
