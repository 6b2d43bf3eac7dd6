#pragma once
// Serves the embedded page under tessary://app/ and makes that origin a secure,
// storage-capable one (Web Crypto needs a secure context).
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tessary::gui {

inline constexpr const char* kAssetScheme = "tessary";
inline constexpr std::string_view kAssetOrigin = "tessary://app";
inline constexpr const char* kStartAddress = "tessary://app/index.html";

void register_asset_scheme(WebKitWebContext* context);

// The asset path ("/index.html") of an address of our origin; empty for anything else.
std::string asset_path_of(std::string_view uri);

}  // namespace tessary::gui
