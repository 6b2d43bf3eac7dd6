// tessary-webhost: the core's commands and page behind a loopback HTTP server,
// so a browser can drive the real host in tests.
//
//   tessary-webhost [--port N] [--input x11|recording] [--session-events recording|dbus]
// prints {"url":"http://127.0.0.1:PORT/","token":"...","login":"http://127.0.0.1:PORT/?token=...",
// "bridgeUrl":...} on its first line. Nothing is served without the token: a browser
// opens the login address once and gets it back as an HttpOnly cookie; other clients
// send it in the X-Tessary-Token header. bridgeUrl is where the extension bridge
// listens (TESSARY_BRIDGE_PORT moves it, 0 picks a free port), or null when it could not listen.
// Keystrokes are recorded (read back at /__host/input) unless --input x11 types
// them for real on $DISPLAY.
//
// Host events reach the page over GET /__host/events (server-sent events). With
// "recording" session events (the default) tests play any declared event through
// POST /__host/emit-event; with "dbus" the screen lock and sleep come from the
// buses the environment names, as in the window.
#include <glib.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <iostream>
#include <string>
#include <thread>

#include "autofill/extension_bridge.h"
#include "lib/assets.h"
#include "lib/call_frame.h"
#include "lib/dispatcher.h"
#include "lib/host_events.h"
#include "lib/random_token.h"
#include "lib/startup.h"
#include "platform/linux/folder_watch_linux.h"
#include "platform/linux/session_events_linux.h"
#include "platform/linux/x11_input.h"
#include "platform/recording_input.h"
#include "webhost/event_stream.h"
#include "webhost/recorded_window.h"
#include "webhost/recording_clipboard.h"
#include "webhost/recording_desktop.h"

namespace {

using tessary::Json;

// The shell's bridge script: the page's global invoke function and the shell's
// own window functions, over fetch, and where the page hears host events.
// The page reaches the host with its login cookie; the token itself never enters the page.
// `software_paint`: the browser draws without a GPU, and the page then leaves out blurs.
std::string bridge_script(bool software_paint) {
  return std::string("(()=>{") + tessary::kCallFrameScript + R"JS(
async function call(path, text) {
  const response = await fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: text});
  return hostReply(await response.json());
}
const op = (name) => (arg) => call('/__host/window-op', JSON.stringify({op: name, arg: arg ?? null})).then((r) => r.value);
// The long argument follows the head verbatim; bytes (a Blob or a Uint8Array) are sent as they are, unread.
// A Blob is the cheaper of the two here: a fetch body of bytes is copied on the page's thread.
const invokeReply = (cmd, args) => {
  const {call: head, raw} = splitCall({cmd, args: args ?? {}});
  const text = JSON.stringify(head);
  return call('/__host/invoke', raw === null ? text : typeof raw === 'string' ? text + '\n' + raw : new Blob([text + '\n', raw]));
};
window.tessaryHost = Object.freeze({
  invoke: (cmd, args) => invokeReply(cmd, args).then((r) => r.value),
  invokeReply,
  prefersBlobs: true,
  softwarePaint: )JS" + std::string(software_paint ? "true" : "false") + R"JS(,
  openEventStream: () => fetch('/__host/events', {cache: 'no-store'}),
  window: Object.freeze({startDragging: op('startDragging'), minimize: op('minimize'), toggleMaximize: op('toggleMaximize'),
    isMaximized: op('isMaximized'), close: op('close'), setBackgroundColor: op('setBackgroundColor')}),
});
})();)JS";
}

bool same_secret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The value of one cookie in a Cookie header, or "".
std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::size_t start = header.find_first_not_of(' ', at);
    if (start < end && header.compare(start, name.size() + 1, name + "=") == 0) {
      return header.substr(start + name.size() + 1, end - start - name.size() - 1);
    }
    at = end + 1;
  }
  return "";
}

// 'sha256-…' source of an inline script, for the page's content security policy.
std::string script_hash_source(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// Hash sources of every inline <script> in the page.
std::string inline_script_sources(const std::string& html) {
  std::string sources;
  std::size_t at = 0;
  while ((at = html.find("<script>", at)) != std::string::npos) {
    const std::size_t start = at + 8;
    const std::size_t end = html.find("</script>", start);
    if (end == std::string::npos) break;
    sources += " " + script_hash_source(html.substr(start, end - start));
    at = end;
  }
  return sources;
}

// One thread per connection: a fixed pool lets a few idle connections hold every
// worker while real calls wait in the queue.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

const char* option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

// A two-way option: true when it names `on`; false when it names `off` or is absent;
// nullopt, with its usage on stderr, for any other value.
std::optional<bool> two_way_option(int argc, char** argv, const char* name, const char* on, const char* off) {
  const char* value = option(argc, argv, name);
  if (!value || std::strcmp(value, off) == 0) return false;
  if (std::strcmp(value, on) == 0) return true;
  std::fprintf(stderr, "tessary-webhost: %s takes %s or %s\n", name, on, off);
  return std::nullopt;
}

// Runs fn on the thread of GLib's default main context, as the window runs every
// command on its main thread; the folder watch and the session watch report there too.
template <class Fn>
auto on_main_thread(Fn fn) -> decltype(fn()) {
  using Task = std::packaged_task<decltype(fn())()>;
  Task task(std::move(fn));
  auto result = task.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task);
  return result.get();
}

void send_json(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  const char* port_option = option(argc, argv, "--port");
  const int requested_port = port_option ? std::stoi(port_option) : 0;
  const std::optional<bool> real_input = two_way_option(argc, argv, "--input", "x11", "recording");
  // How the browser the harness starts paints; it alone knows (a GPU, or none).
  const std::optional<bool> software_paint = two_way_option(argc, argv, "--paint", "software", "gpu");
  if (!real_input || !software_paint) return 2;
  const std::string token = tessary::random_token();

  tessary::webhost::RecordedWindow window;
  tessary::webhost::RecordingDesktop desktop;
  tessary::webhost::RecordingClipboard clipboard;
  tessary::webhost::EventStream events;
  tessary::platform::LinuxFolderWatcher folder_watcher;
  tessary::platform::RecordingInput recorded_input;
  tessary::platform::X11Input x11_input;
  tessary::HostContext host{window, desktop, clipboard, &events, &folder_watcher,
                            *real_input ? static_cast<tessary::platform::InputSystem*>(&x11_input) : &recorded_input};
  // The "main thread": commands run there one at a time, and host events start there.
  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  std::thread([main_loop] { g_main_loop_run(main_loop); }).detach();
  // The screen lock and sleep: from the real buses when asked, else played by tests.
  std::unique_ptr<tessary::platform::DbusSessionWatcher> session_watcher;
  const char* session_events = option(argc, argv, "--session-events");
  if (session_events && std::strcmp(session_events, "dbus") == 0) {
    session_watcher = on_main_thread([&events] {
      return std::make_unique<tessary::platform::DbusSessionWatcher>([&events](const tessary::platform::SessionSignal& signal) {
        tessary::emit_event(&events, tessary::platform::session_event_name(signal.change), {{"source", signal.source}});
      });
    });
    std::fprintf(stderr, "tessary-webhost: session events from D-Bus (system bus %s, session bus %s)\n",
                 session_watcher->watching_system() ? "watched" : "unreachable",
                 session_watcher->watching_session() ? "watched" : "unreachable");
  }

  httplib::Server server;
  // Headers and body leave in separate writes; without this, Nagle's algorithm and the
  // browser's delayed acknowledgement hold every answer back by about 40 ms.
  server.set_tcp_nodelay(true);
  // Each connection gets its own thread, and one that sends nothing is closed soon,
  // so idle connections never delay a call.
  server.new_task_queue = [] { return new ThreadPerConnection; };
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  server.set_read_timeout(5);
  server.set_write_timeout(5);
  int port = 0;

  const auto loopback_host = [&](const httplib::Request& req) {
    const std::string h = req.get_header_value("Host");
    const std::string p = ":" + std::to_string(port);
    return h == "127.0.0.1" + p || h == "localhost" + p || h == "[::1]" + p;
  };
  // Per port: several test hosts on 127.0.0.1 share one browser's cookie jar.
  const auto cookie_name = [&] { return "tessary_token_" + std::to_string(port); };
  const auto authorised = [&](const httplib::Request& req) {
    if (!loopback_host(req)) return false;
    if (req.has_header("X-Tessary-Token")) return same_secret(req.get_header_value("X-Tessary-Token"), token);
    return same_secret(cookie_value(req.get_header_value("Cookie"), cookie_name()), token);
  };

  // Nothing is served without the token. The login address trades it for a cookie
  // and sends the browser on to the page without the token in its address.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    if (!loopback_host(req)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      if (!same_secret(req.get_param_value("token"), token)) {
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_header("Set-Cookie", cookie_name() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Post("/__host/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    Json call = tessary::parse_framed_call(req.body);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      return send_json(res, {{"ok", false}, {"error", "malformed call"}}, 400);
    }
    // The arguments are moved, not copied: a save carries the vault text twice.
    auto args = call.find("args");
    Json moved = args != call.end() ? std::move(*args) : Json::object();
    const std::string name = call["cmd"].get<std::string>();
    tessary::Reply reply = on_main_thread([&] { return tessary::dispatch(name, std::move(moved), host); });
    res.set_content(tessary::reply_text(std::move(reply)), "application/json; charset=utf-8");
  });

  server.Post("/__host/window-op", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    const Json call = Json::parse(req.body, nullptr, false);
    const std::string op = call.is_object() ? call.value("op", "") : "";
    Json value = nullptr;
    if (op == "minimize") window.minimize();
    else if (op == "toggleMaximize") {
      if (window.is_maximized()) window.unmaximize(); else window.maximize();
      value = window.is_maximized();
    } else if (op == "isMaximized") value = window.is_maximized();
    else if (op == "close") window.close();
    else if (op == "setBackgroundColor" && call["arg"].is_string()) window.set_background(call["arg"].get<std::string>());
    else if (op != "startDragging") return send_json(res, {{"ok", false}, {"error", "unknown window function"}});
    send_json(res, {{"ok", true}, {"value", value}});
  });

  server.Post("/__host/emit-event", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    const Json call = Json::parse(req.body, nullptr, false);
    const std::string name = call.is_object() && call.contains("event") && call["event"].is_string() ? call["event"].get<std::string>() : "";
    const bool declared = on_main_thread([&] {
      try {
        tessary::emit_event(&events, name, call.value("data", Json()));
        return true;
      } catch (const std::logic_error&) {
        return false;
      }
    });
    if (!declared) return send_json(res, {{"ok", false}, {"error", "undeclared host event"}}, 400);
    send_json(res, {{"ok", true}, {"value", nullptr}});
  });

  server.Get("/__host/window", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    send_json(res, window.to_json());
  });

  // Host events as server-sent events, one "data:" line of JSON each.
  server.Get("/__host/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [&events, cursor = events.start_cursor()](std::size_t, httplib::DataSink& sink) mutable {
          std::string out;
          for (const std::string& event : events.wait(cursor, std::chrono::seconds(10))) out += "data: " + event + "\n\n";
          if (out.empty()) out = ": idle\n\n";  // finds a closed connection
          if (!sink.write(out.data(), out.size())) return false;
          events.delivered(cursor);
          return true;
        });
  });

  server.Get("/__host/desktop", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    send_json(res, desktop.to_json());
  });

  server.Get("/__host/input", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    send_json(res, {{"events", recorded_input.events()}, {"idle", recorded_input.idle()}});
  });

  server.Get("/__host/clipboard", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    send_json(res, clipboard.to_json());
  });

  // Another program's copy: {"text": "..."}.
  server.Post("/__host/clipboard", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return void(res.status = 403);
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) return void(res.status = 400);
    clipboard.copy_elsewhere(body["text"].get<std::string>());
    send_json(res, clipboard.to_json());
  });

  server.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    auto asset = tessary::assets::load(path);
    if (!asset) return void(res.status = 404);
    if (path == "/index.html") {
      const auto head = asset->bytes.find("<head>");
      // The nonce admits the bridge script and the plug-in frames' scripts (a frame inherits this policy).
      const std::string nonce = tessary::random_token();
      if (head != std::string::npos) asset->bytes.insert(head + 6, "<script nonce=\"" + nonce + "\">" + bridge_script(*software_paint) + "</script>");
      // Scripts only from here and the page's own inline ones; sync servers are any http(s) address.
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'self' 'nonce-" + nonce + "'" + inline_script_sources(asset->bytes) +
                         "; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                         "font-src 'self' data:; connect-src 'self' http: https:; manifest-src 'self'; "
                         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'");
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(asset->bytes, std::string(asset->mime));
  });

  if (requested_port > 0) {
    if (!server.bind_to_port("127.0.0.1", requested_port)) {
      std::fprintf(stderr, "tessary-webhost: cannot bind 127.0.0.1:%d\n", requested_port);
      return 1;
    }
    port = requested_port;
  } else {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "tessary-webhost: cannot bind 127.0.0.1\n");
      return 1;
    }
  }

  tessary::run_startup_hook([&] {
    std::thread([&window] {
      std::this_thread::sleep_for(std::chrono::milliseconds(tessary::kRevealFallbackMs));
      tessary::reveal_if_hidden(window);
    }).detach();
  });

  const std::optional<std::uint16_t> bridge_port = tessary::autofill::start_extension_bridge();
  const Json bridge_url = bridge_port ? Json("http://127.0.0.1:" + std::to_string(*bridge_port)) : Json(nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::cout << nlohmann::ordered_json{{"url", url}, {"token", token}, {"login", url + "?token=" + token}, {"bridgeUrl", bridge_url}}
                   .dump()
            << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
