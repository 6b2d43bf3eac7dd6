/*
 * Fetches one text through libcurl in a fixed order: trim and check the address, set up the
 * transfer with the limits, gather the body in a callback, then check that it is UTF-8. Nothing
 * goes out to the network until the address has passed. The callback and the error texts share one
 * Body, whose flag tells a body over the limit from other write errors.
 */
#include "plugins/plugin_fetch.h"

#include <curl/curl.h>
#include <glib.h>

#include <cstdlib>
#include <memory>

#include "store/file_io.h"

#ifndef TESSARY_OFFICIAL_SYNC_BASE
#define TESSARY_OFFICIAL_SYNC_BASE "https://sync.tessary.app"
#endif

namespace tessary::plugins {

namespace {

constexpr std::size_t kMaxAddressBytes = 512;

// Lets unique_ptr free the handle on every way out, including the throws after a failed transfer.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool too_large = false;
};

// curl may call this many times, with the body as it is after any content decoding, so the limit
// counts unpacked bytes. The size is tested before appending, so the text never outgrows the
// limit: with a limit of 10 and 8 bytes held, a piece of 2 still fits, while a piece of 3 is
// dropped whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->limit) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->bytes.append(data, n);
  return n;
}

// White space anywhere (Unicode too), control characters and U+007F..U+009F.
bool has_forbidden_character(std::string_view url) {
  // Has to come first: the GLib calls below assume valid UTF-8 and could step past the end on a
  // cut-off character.
  if (!store::valid_utf8(url)) return true;
  for (const char* p = url.data(); p < url.data() + url.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR)
      return true;
  }
  return false;
}

// Plain HTTP is refused except to this machine's loopback address (the tests' server).
bool loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    // The host must end here or be followed by a port or a path; without this test a longer name
    // such as localhostx would pass as loopback.
    if (rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/'))
      return true;
  }
  return false;
}

std::string size_text(std::size_t bytes) {
  // Whole-number division rounds down: the default limit gives "32 MB", and 1536 bytes give "1
  // KB".
  if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

std::string failure_reason(CURLcode code, long status, const Body& body, const FetchLimits& limits) {
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: return "插件中心返回 HTTP " + std::to_string(status);
    case CURLE_OPERATION_TIMEDOUT: return "下载超时（超过 " + std::to_string(limits.total_time.count()) + " 秒）";
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      // CURLE_FILESIZE_EXCEEDED comes from curl's own size option and needs no flag; a write error
      // is about size only when on_data() set too_large.
      if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return "文件超过 " + size_text(limits.max_bytes) + " 上限";
      return "写入下载内容失败";
    case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
    case CURLE_UNSUPPORTED_PROTOCOL: return "重定向到了不允许的地址";
    case CURLE_COULDNT_RESOLVE_HOST: return "无法解析插件中心地址";
    case CURLE_COULDNT_CONNECT: return "无法连接插件中心";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return "插件中心的 HTTPS 证书校验失败";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "连接中断，未收到完整内容";
    default: return "网络错误";
  }
}

}  // namespace

std::string official_server_base() {
  std::string base = TESSARY_OFFICIAL_SYNC_BASE;
  // A variable that is set but empty counts as unset. Trailing slashes go in the next step,
  // because plugin_centre_base() appends a path that starts with one.
  if (const char* env = std::getenv("TESSARY_OFFICIAL_SYNC_BASE"); env && *env) base = store::trim(env);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string plugin_centre_base() { return official_server_base() + "/tessary-plugins/"; }

std::string fetch_plugin_text(std::string_view raw_url, const std::string& centre_base, const FetchLimits& limits) {
  const std::string url = store::trim(raw_url);
  // The slash at the end of the usual centre_base keeps out a sibling folder whose name merely
  // starts the same way. The scheme is tested separately because the base can come from the
  // environment and may itself name a plain HTTP host.
  if (!url.starts_with(centre_base) || !(url.starts_with("https://") || loopback_http(url)))
    throw CommandError("仅允许从砚舟官方插件中心 (" + centre_base + ") 拉取扩展包");
  // A ".." segment could climb out of the centre's folder after passing the prefix test, so two
  // dots in a row are refused anywhere, even in a name such as a..b.js.
  if (url.size() > kMaxAddressBytes || has_forbidden_character(url) || url.find("..") != std::string::npos)
    throw CommandError("插件下载地址包含非法字符");

  CurlHandle curl(curl_easy_init());
  if (!curl) throw CommandError("调用网络下载工具失败: libcurl 初始化失败");
  Body body;
  body.limit = limits.max_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  const bool plain_http = url.starts_with("http://");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https");
  // Redirects stay on the same scheme; an HTTPS download never falls back to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, plain_http ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
  // Without this, an error page with status 400 or above would be returned as if it were the
  // plug-in's text.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Covers the whole transfer, connecting included; the default 30 seconds become 30000.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count() * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count() * 1000));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Keeps curl from using signals for its time-outs, which do not mix with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tessary-plugins");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // Stays 0 if no response arrived; only the HTTP error text prints it.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl may leave the buffer empty; its general text for the code is used then.
    std::string detail = error_text[0] ? store::trim(error_text) : curl_easy_strerror(code);
    throw CommandError("下载失败 (exit code: " + std::to_string(static_cast<int>(code)) +
                       "): " + failure_reason(code, status, body, limits) + " (" + detail + ")");
  }
  if (!store::valid_utf8(body.bytes)) throw CommandError("响应内容不是有效 UTF-8 文本: 含有无效的 UTF-8 字节序列");
  // A member of a local is not moved on return by itself, so without std::move the whole text
  // would be copied.
  return std::move(body.bytes);
}

Json cmd_fetch_remote_plugin_url(const Args& args, HostContext&) {
  return fetch_plugin_text(args.text("url"), plugin_centre_base(), FetchLimits{});
}

}  // namespace tessary::plugins
