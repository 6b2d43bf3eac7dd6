/*
 * Turns names into files in the plug-ins folder and keeps nothing in memory between calls.
 * Commands that take a name run it through checked_plugin_name() before building a path, and as
 * that admits neither slash nor dot, a name cannot lead out of the folder. Packages and runtimes
 * lie side by side and are told apart by the runtimes' leading underscore, which a checked name
 * cannot have.
 */
#include "plugins/plugin_store.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "store/data_dir.h"
#include "store/file_io.h"

namespace tessary::plugins {

namespace {

namespace fs = std::filesystem;
using store::path_text;

constexpr std::string_view kPackageSuffix = ".tqplugin.json";
constexpr std::string_view kRuntimePrefix = "_runtime_";
constexpr std::size_t kMaxNameBytes = 64;

// Resolved afresh on each call; resolve_data_dir() may create the data folder and move older
// files, so even a listing can change the disk.
fs::path plugins_dir() { return store::resolve_data_dir() / store::kPluginsFolder; }

fs::path package_path(const std::string& id) { return plugins_dir() / (id + std::string(kPackageSuffix)); }
fs::path runtime_path(const std::string& name) {
  return plugins_dir() / (std::string(kRuntimePrefix) + name + ".js");
}

// A folder that already exists is no error, so each save can call this.
void create_plugins_dir() {
  std::error_code ec;
  fs::create_directories(plugins_dir(), ec);
  if (ec) throw CommandError("创建插件目录失败: " + ec.message());
}

// write_file_replacing() answers with an error text or nothing. On success the file's path becomes
// the command's reply.
Json write_replacing(const fs::path& path, std::string_view bytes, const char* error_prefix) {
  if (auto error = store::write_file_replacing(path, bytes)) throw CommandError(error_prefix + *error);
  return path_text(path);
}

}  // namespace

std::string checked_plugin_name(std::string_view raw) {
  std::string name = store::trim(raw);
  // Counts bytes after trimming, so " pdf " has length 3.
  if (name.empty() || name.size() > kMaxNameBytes) throw CommandError("插件标识长度非法");
  if (name.front() == '_') throw CommandError("插件标识不能以下划线开头");
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    // Plain ranges do not depend on the locale, and bytes of multi-byte characters match none of
    // them.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!allowed) throw CommandError("插件标识仅允许小写字母、数字、连字符和下划线");
  return name;
}

Json cmd_list_installed_plugins(const Args&, HostContext&) {
  const fs::path dir = plugins_dir();
  Json result = Json::array();
  if (!store::is_folder(dir)) return result;
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A failed step sets ec and ends the loop; the check after it then throws instead of returning a
  // partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().native();
    if (!store::valid_utf8(name) || name.starts_with('_') || !name.ends_with(kPackageSuffix)) continue;
    files.emplace_back(name, it->path());
  }
  if (ec) throw CommandError("读取插件目录失败: " + ec.message());
  // std::string compares bytes as unsigned, shorter first on a common prefix.
  std::sort(files.begin(), files.end());
  for (const auto& [name, path] : files) {
    std::string detail;
    auto text = store::read_text_file(path, &detail);
    if (!text || store::trim(*text).empty()) continue;  // one bad file never hides the others
    result.push_back(std::move(*text));
  }
  return result;
}

Json cmd_save_installed_plugin(const Args& args, HostContext&) {
  const std::string id = checked_plugin_name(args.text("pluginId"));
  const std::string& package = args.text("pluginJson");
  try {
    // The parse is only a check. The text is stored as it came, so its spacing and key order
    // survive.
    [[maybe_unused]] const Json parsed = Json::parse(package);  // any JSON value is accepted
  } catch (const Json::parse_error& e) {
    throw CommandError(std::string("插件包 JSON 格式无效: ") + e.what());
  }
  create_plugins_dir();
  return write_replacing(package_path(id), package, "写入插件包失败: ");
}

// Removing a plug-in that is not there succeeds, so the call can be repeated. Runtimes stay, since
// other packages may use them.
Json cmd_remove_installed_plugin(const Args& args, HostContext&) {
  const fs::path path = package_path(checked_plugin_name(args.text("pluginId")));
  std::error_code ec;
  fs::remove(path, ec);  // a missing file answers false without an error
  if (ec) throw CommandError("删除插件失败: " + ec.message());
  return nullptr;
}

Json cmd_save_plugin_runtime(const Args& args, HostContext&) {
  const std::string name = checked_plugin_name(args.text("runtimeName"));
  create_plugins_dir();
  return write_replacing(runtime_path(name), args.text("content"), "写入插件运行时失败: ");
}

Json cmd_load_plugin_runtime(const Args& args, HostContext&) {
  const fs::path path = runtime_path(checked_plugin_name(args.text("runtimeName")));
  // An absent runtime is answered with null, whereas one that exists but cannot be read throws.
  if (!store::path_exists(path)) return nullptr;
  std::string detail;
  auto text = store::read_text_file(path, &detail);
  if (!text) throw CommandError("读取插件运行时失败: " + detail);
  return *text;
}

}  // namespace tessary::plugins
