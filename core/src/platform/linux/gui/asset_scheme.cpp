#include "platform/linux/gui/asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "lib/assets.h"
#include "platform/linux/gui/gobject_ref.h"

namespace tessary::gui {

std::string asset_path_of(std::string_view uri) {
  if (!uri.starts_with(kAssetOrigin)) return {};
  std::string_view rest = uri.substr(kAssetOrigin.size());
  if (!rest.starts_with('/')) return {};  // another host such as tessary://application/
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

namespace {

// The page's frames are the plug-ins' srcdoc frames, which no policy stops; with no
// address allowed for a frame, the engine refuses a frame's navigation to any
// address before the window is even asked.
constexpr char kPagePolicy[] = "frame-src 'none'";

void finish(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* mime) {
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  // Also as a header, so fetch() from the page sees the media type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime);
  if (std::string_view(mime).starts_with("text/html")) soup_message_headers_replace(headers, "Content-Security-Policy", kPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  auto asset = path.empty() ? std::nullopt : assets::load(path);
  if (!asset) {
    static constexpr char kNotFound[] = "not found";
    GBytesPtr body(g_bytes_new_static(kNotFound, sizeof kNotFound - 1));
    finish(request, body.get(), 404, "text/plain");
    return;
  }
  GBytesPtr body(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  finish(request, body.get(), 200, std::string(asset->mime).c_str());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace tessary::gui
