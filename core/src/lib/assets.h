#pragma once
// The page assets compiled into the core, and the built-in default data texts.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::assets {

struct Asset {
  std::string_view path;  // with the leading "/"
  std::string_view mime;
  std::span<const unsigned char> brotli;
};

std::span<const Asset> table();

struct LoadedAsset {
  std::string bytes;
  std::string_view mime;
};
// Decompressed asset for a request path ("/index.html"); nothing for unknown paths.
std::optional<LoadedAsset> load(std::string_view path);

// Demonstration items and default categories, byte for byte as the page knows them.
std::string_view default_vault_items_text();
std::string_view default_vaults_text();

}  // namespace tessary::assets
