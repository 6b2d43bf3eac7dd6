// Load generator for bench/server-bench.mjs: N client threads, each with one
// keep-alive connection, for a fixed time; prints one JSON line of figures.
//
//   tessary-server-loadgen meta  --url U [--url U2] --tokens FILE --clients N --seconds S
//   tessary-server-loadgen store --url U [--url U2] --tokens FILE --clients N --seconds S --bytes B
//   tessary-server-loadgen empty --url U --clients N --seconds S      (GET / against an empty handler)
//   tessary-server-loadgen write --dir D --clients N --seconds S --bytes B   (B bytes written and fsync'd per op)
//   tessary-server-loadgen serve-empty                                 (the empty-handler server)
// Clients take tokens (one per line) and URLs round-robin.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Args {
  std::string mode;
  std::vector<std::string> urls, tokens;
  std::string dir;
  int clients = 50;
  double seconds = 5;
  std::size_t bytes = 1 << 20;
};

struct Tally {
  std::vector<double> latencies_ms;
  long errors = 0, conflicts = 0;
};

httplib::Client client_for(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();  // the client wants scheme://host:port
  httplib::Client c(url);
  c.set_keep_alive(true);
  c.set_connection_timeout(10);
  c.set_read_timeout(60);
  c.set_write_timeout(60);
  c.set_tcp_nodelay(true);
  return c;
}

// Base64 of random bytes, as a real ciphertext looks (nothing for a database to compress).
std::string random_base64(std::size_t n, unsigned seed) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(n, 'A');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = alphabet[x & 63];
  }
  return out;
}

// A store request of about `bytes`, built by joining text: the load generator must not
// spend the machine's time on a JSON library.
std::string envelope_body(const std::string& ciphertext, int client, long round, const std::string& base) {
  const std::string tag = std::to_string(client) + "-" + std::to_string(round) + "-";
  std::string body;
  body.reserve(ciphertext.size() + 256);
  body.append(R"({"encryptedBlob":{"format":"tessary-envelope","version":1,"kdf":"PBKDF2-SHA256","iterations":600000,)")
      .append(R"("cipher":"AES-256-GCM","salt":"c2FsdHNhbHRzYWx0c2FsdA==","iv":"aXZpdml2aXZpdml2","ciphertext":")")
      .append(tag)
      .append(ciphertext)
      .append(R"("},"itemCount":1000,"identityCount":3,"clientVersion":"bench","baseSha256":")")
      .append(base)
      .append(R"("})");
  return body;
}

std::string current_sha(httplib::Client& c, const httplib::Headers& auth) {
  auto r = c.Get("/api/v1/vault/backup?metaOnly=1", auth);
  if (!r || r->status != 200) return "";
  return Json::parse(r->body)["data"].value("payloadSha256", "");
}

void run_client(const Args& a, int id, Clock::time_point deadline, Tally& t) {
  if (a.mode == "write") {
    const std::string path = a.dir + "/write-" + std::to_string(id);
    const std::string data(a.bytes, 'A');
    while (Clock::now() < deadline) {
      const auto start = Clock::now();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!ok) ++t.errors;
      t.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return;
  }
  auto c = client_for(a.urls[id % a.urls.size()]);
  httplib::Headers auth;
  if (!a.tokens.empty()) auth.emplace("Authorization", "Bearer " + a.tokens[id % a.tokens.size()]);
  std::string base = a.mode == "store" ? current_sha(c, auth) : "";
  const std::string ciphertext = a.mode == "store" ? random_base64(a.bytes, static_cast<unsigned>(id)) : "";
  long round = 0;
  while (Clock::now() < deadline) {
    std::string body;
    if (a.mode == "store") body = envelope_body(ciphertext, id, round++, base);
    const auto start = Clock::now();
    httplib::Result r = a.mode == "meta"    ? c.Get("/api/v1/vault/backup?metaOnly=1", auth)
                        : a.mode == "empty" ? c.Get("/", auth)
                                            : c.Post("/api/v1/vault/backup", auth, body, "application/json");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r) {
      ++t.errors;
      continue;
    }
    if (r->status == 409) {
      ++t.conflicts;
      base = current_sha(c, auth);
      continue;
    }
    if (r->status != 200) {
      ++t.errors;
      continue;
    }
    if (a.mode == "store") base = Json::parse(r->body)["data"].value("payloadSha256", "");
    t.latencies_ms.push_back(ms);
  }
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

int serve_empty() {
  auto server = tessary::server::make_http_server({});
  tessary::server::mount(*server, [](const tessary::server::Request&) {
    return tessary::server::Response{.status = 200, .body = "{}"};
  }, false);
  const int port = server->bind_to_any_port("127.0.0.1");
  std::cout << Json{{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}}.dump() << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (argc < 2) return 2;
  a.mode = argv[1];
  if (a.mode == "serve-empty") return serve_empty();
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--url") a.urls.push_back(value);
    else if (flag == "--dir") a.dir = value;
    else if (flag == "--clients") a.clients = std::stoi(value);
    else if (flag == "--seconds") a.seconds = std::stod(value);
    else if (flag == "--bytes") a.bytes = std::stoul(value);
    else if (flag == "--tokens") {
      std::ifstream in(value);
      for (std::string line; std::getline(in, line);) {
        if (!line.empty()) a.tokens.push_back(line);
      }
    }
  }
  std::vector<Tally> tallies(a.clients);
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
  for (int i = 0; i < a.clients; ++i) threads.emplace_back(run_client, std::cref(a), i, deadline, std::ref(tallies[i]));
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  long errors = 0, conflicts = 0;
  for (auto& t : tallies) {
    all.insert(all.end(), t.latencies_ms.begin(), t.latencies_ms.end());
    errors += t.errors;
    conflicts += t.conflicts;
  }
  const std::size_t done = all.size();
  std::cout << Json{{"ops", done}, {"seconds", elapsed}, {"perSecond", done / elapsed}, {"p50", percentile(all, 0.5)},
                    {"p99", percentile(all, 0.99)}, {"errors", errors}, {"conflicts", conflicts}}
                   .dump()
            << std::endl;
  return 0;
}
