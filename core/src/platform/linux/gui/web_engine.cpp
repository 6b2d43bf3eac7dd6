#include "platform/linux/gui/web_engine.h"

#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/gui/asset_scheme.h"
#include "store/file_io.h"

namespace tessary::gui {

namespace {

// Past these shares of the limit a process drops its caches, then collects harder.
// A 10,000-item vault keeps the web process near 200 MB; below that nothing is
// released, so typing never waits on a purge. No kill threshold: the page holds
// the unlocked vault.
constexpr guint kMemoryLimitMiB = 384;
constexpr double kConservativeShare = 0.55;
constexpr double kStrictShare = 0.75;

struct MemoryPressureFree {
  void operator()(WebKitMemoryPressureSettings* s) const { webkit_memory_pressure_settings_free(s); }
};
using MemoryPressurePtr = std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureFree>;

MemoryPressurePtr memory_pressure() {
  MemoryPressurePtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), kMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), kStrictShare);
  return settings;
}

// Without a render node the engine composites with software GL, which keeps a
// core busy while the window merely sits there (virtual machines, remote desktops).
bool has_render_node() {
  glob_t found{};
  bool usable = false;
  if (::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && !usable; ++i) usable = ::access(found.gl_pathv[i], R_OK | W_OK) == 0;
  }
  ::globfree(&found);
  return usable;
}

}  // namespace

GRef<WebKitWebContext> create_web_context(const std::string& data_dir, const std::string& cache_dir) {
  // The page's web storage holds its settings and login state: owner-only, like
  // the data folder. Folders an older version created are tightened too.
  for (const std::string& dir : {data_dir, cache_dir}) {
    const std::filesystem::path path(dir);
    store::create_private_folders(path);
    store::restrict_folder(path.parent_path());
    store::restrict_folder(path);
  }
  {
    const MemoryPressurePtr network = memory_pressure();
    webkit_website_data_manager_set_memory_pressure_settings(network.get());  // before the network process starts
  }
  GRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  const MemoryPressurePtr web = memory_pressure();
  GRef<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                                 data_manager.get(), "memory-pressure-settings",
                                                                 web.get(), nullptr)));
  // One local page: nothing is worth caching for later visits.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context.get());
  return context;
}

bool accelerated_painting() {
  // TESSARY_ACCELERATION=on|off overrides the guess (for a render node that only
  // emulates, or to compare both in the benchmark).
  const char* forced = std::getenv("TESSARY_ACCELERATION");
  if (forced && std::strcmp(forced, "on") == 0) return true;
  if (forced && std::strcmp(forced, "off") == 0) return false;
  return has_render_node();
}

void configure_settings(WebKitSettings* settings, bool accelerated) {
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_html5_database(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  if (!accelerated) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tessary::gui
