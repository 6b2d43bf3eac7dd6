/*
 * Exercises the plug-in commands: saving, listing and removing packages, saving and loading
 * runtimes, and fetching package text over HTTP. The store tests go through call() and then look
 * at the plugins folder on disk. Most fetches call fetch_plugin_text directly, so that small
 * limits can be passed, and run against a loopback server whose address is set through an
 * environment variable. Error texts are compared literally, in whole or in part, so a reworded
 * message fails here.
 */
#include <httplib.h>

#include <thread>

#include "plugins/plugin_fetch.h"
#include "test_env.h"

namespace tessary::plugins {
namespace {

using namespace tessary::testing;

class PluginStoreTest : public StoreTest {
 protected:
  fs::path plugins() const { return data_dir() / "plugins"; }
  // A call that unexpectedly succeeds is recorded as a failure without stopping the test, so the
  // caller still compares whatever text comes back.
  std::string error_of(std::string_view name, const std::string& args) {
    const Reply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << args;
    return reply.error;
  }
};

TEST_F(PluginStoreTest, NameRuleForIdsAndRuntimeNames) {
  // Length is judged after trimming: three spaces get the length error, not the character error,
  // and 64 letters pass where 65 fail. A leading underscore has its own message, although
  // underscores are allowed further in, as in "a_b-9".
  const std::string len = "插件标识长度非法", under = "插件标识不能以下划线开头",
                    chars = "插件标识仅允许小写字母、数字、连字符和下划线";
  struct Case {
    std::string raw;
    std::string expected;  // the stored name, or the error text
    bool ok;
  } cases[] = {
      {"  json-formatter \t", "json-formatter", true},
      {std::string(64, 'a'), std::string(64, 'a'), true},
      {"a_b-9", "a_b-9", true},
      {"", len, false},
      {"   ", len, false},
      {std::string(65, 'a'), len, false},
      {"_runtime_x", under, false},
      {"Json", chars, false},
      {"a.b", chars, false},
      {"../x", chars, false},
      {"a b", chars, false},
      {"插件", chars, false},
  };
  // Each name is tried both as a plug-in id and as a runtime name, so the two commands have to
  // keep the same rule and give the same error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Json args{{"pluginId", c.raw}, {"pluginJson", "{}"}};
    const Reply saved = call("save_installed_plugin", args.dump());
    const Json runtime{{"runtimeName", c.raw}};
    const Reply loaded = call("load_plugin_runtime", runtime.dump());
    if (c.ok) {
      ASSERT_TRUE(saved.ok) << saved.error;
      EXPECT_EQ(saved.value, (plugins() / (c.expected + ".tqplugin.json")).string());
      EXPECT_TRUE(loaded.ok);
      // No runtime was saved under this name. That is a success with a null value, not an error,
      // so callers have to check for null.
      EXPECT_TRUE(loaded.value.is_null());
    } else {
      EXPECT_EQ(saved.error, c.expected);
      EXPECT_EQ(loaded.error, c.expected);
    }
  }
}

TEST_F(PluginStoreTest, SaveListRemove) {
  EXPECT_EQ(call("list_installed_plugins").value, Json::array());  // no folder yet
  // Listing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(plugins()));

  // rfind(prefix, 0) == 0 means "starts with"; the detail that follows the prefix is not pinned
  // down. The package text here is a lone "{", which does not parse.
  EXPECT_EQ(error_of("save_installed_plugin", R"({"pluginId":"a","pluginJson":"{"})").rfind("插件包 JSON 格式无效: ", 0),
            0u);
  EXPECT_FALSE(fs::exists(plugins() / "a.tqplugin.json"));
  // An array is accepted: the package text has to be valid JSON, but not an object.
  ASSERT_TRUE(call("save_installed_plugin", R"({"pluginId":"b","pluginJson":"[]"})").ok);
  // Saved after "b" to show that the list does not follow the order of saving, and saved twice so
  // that version 2 must replace version 1 instead of adding an entry.
  ASSERT_TRUE(call("save_installed_plugin", R"({"pluginId":"a","pluginJson":"{\"v\":1}"})").ok);
  ASSERT_TRUE(call("save_installed_plugin", R"({"pluginId":"a","pluginJson":"{\"v\":2}"})").ok);
  ASSERT_TRUE(call("save_installed_plugin", R"({"pluginId":"a-b","pluginJson":"{\"v\":3}"})").ok);
  ASSERT_TRUE(call("save_plugin_runtime", R"({"runtimeName":"pdflib","content":"var PDFLib={}"})").ok);
  // Placed by hand: hidden, blank, not a package, a folder with a package's name.
  write_file(plugins() / "_hidden.tqplugin.json", "{}");
  write_file(plugins() / "blank.tqplugin.json", " \n\t");
  write_file(plugins() / "notes.json", "{}");
  fs::create_directories(plugins() / "dir.tqplugin.json");

  // Byte order of the names: "a-b" < "a.t" ('-' < '.') < "b".
  EXPECT_EQ(call("list_installed_plugins").value, Json::parse(R"(["{\"v\":3}","{\"v\":2}","[]"])"));
  // The name is trimmed on loading too, and the script text comes back unchanged.
  EXPECT_EQ(call("load_plugin_runtime", R"({"runtimeName":" pdflib "})").value, "var PDFLib={}");

  ASSERT_TRUE(call("remove_installed_plugin", R"({"pluginId":"a"})").ok);
  // Removing a plug-in that is not there succeeds, so a removal can be repeated.
  ASSERT_TRUE(call("remove_installed_plugin", R"({"pluginId":"never-there"})").ok);
  EXPECT_EQ(call("list_installed_plugins").value, Json::parse(R"(["{\"v\":3}","[]"])"));
  EXPECT_TRUE(fs::exists(plugins() / "_runtime_pdflib.js"));  // runtimes are never removed
  EXPECT_EQ(error_of("save_installed_plugin", R"({"pluginJson":"{}"})").empty(), false);
}

TEST_F(PluginStoreTest, UnwritableFolderGivesTheMessages) {
  // A plain file at this path makes creating the folder fail even for root, which permission bits
  // would not.
  write_file(data_dir() / "plugins", "a file where the folder belongs");
  EXPECT_EQ(error_of("save_installed_plugin", R"({"pluginId":"a","pluginJson":"{}"})").rfind("创建插件目录失败: ", 0), 0u);
  EXPECT_EQ(error_of("save_plugin_runtime", R"({"runtimeName":"a","content":"x"})").rfind("创建插件目录失败: ", 0), 0u);
  // Listing treats the unusable folder as empty, while saving reports it.
  EXPECT_EQ(call("list_installed_plugins").value, Json::array());
}

// A loopback server standing in for the plug-in centre.
class Centre {
 public:
  Centre() {
    server.Get("/tessary-plugins/packages/ok.tqplugin.json",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"id\":\"ok\"}", "application/json"); });
    server.Get("/tessary-plugins/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server.Get("/tessary-plugins/slow", [](const httplib::Request&, httplib::Response& res) {
      // Longer than the one second of total_time the test allows, so the fetch gives up before the
      // answer comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content("late", "text/plain");
    });
    server.Get("/tessary-plugins/latin1", [](const httplib::Request&, httplib::Response& res) {
      // In UTF-8 the byte e9 opens a three-byte sequence; here nothing follows it, so the body is
      // invalid.
      res.set_content("caf\xe9", "text/plain");
    });
    server.Get("/tessary-plugins/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/tessary-plugins/loop");
    });
    server.Get("/tessary-plugins/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/tessary-plugins/packages/ok.tqplugin.json");
    });
    server.Get("/tessary-plugins/to-https", [this](const httplib::Request&, httplib::Response& res) {
      // Apart from its scheme the target equals an address that is served, so the refusal can only
      // come from checking the redirect.
      res.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/tessary-plugins/packages/ok.tqplugin.json");
    });
    // Binding before the thread starts makes the port known to base() at once. The redirect
    // handler above reads it when a request arrives, not when it is registered.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Centre() {
    // stop() makes listen_after_bind return, so the join can finish. Destroying a thread that is
    // still joinable would end the program.
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

TEST_F(PluginStoreTest, FetchChecksTheAddressAndTheAnswer) {
  Centre centre;
  // The trailing slash is deliberate: the base derived from it must still have a single slash
  // before "tessary-plugins/".
  env.set("TESSARY_OFFICIAL_SYNC_BASE", centre.base() + "/");
  const std::string base = centre.base() + "/tessary-plugins/";
  ASSERT_EQ(plugin_centre_base(), base);
  const std::string outside = "仅允许从砚舟官方插件中心 (" + base + ") 拉取扩展包";
  const std::string illegal = "插件下载地址包含非法字符";
  FetchLimits limits;
  // Below the 4096 bytes that "big" sends, and the source of the "1 KB" in the message expected
  // for it.
  limits.max_bytes = 1024;
  limits.total_time = std::chrono::seconds(1);
  // The path is compared with case, so "TESSARY-plugins" counts as outside. The last row pads the
  // address to exactly 513 characters, however many digits the port has.
  struct Case {
    std::string url;
    std::string expected;  // the body, or the start of the error
    bool ok;
  } cases[] = {
      {"  " + base + "packages/ok.tqplugin.json ", "{\"id\":\"ok\"}", true},
      {base + "hop", "{\"id\":\"ok\"}", true},
      {base + "packages/missing.tqplugin.json", "下载失败 (exit code: 22): 插件中心返回 HTTP 404", false},
      {base + "slow", "下载失败 (exit code: 28): 下载超时", false},
      {base + "latin1", "响应内容不是有效 UTF-8 文本: ", false},
      {base + "loop", "下载失败 (exit code: 47): 重定向次数过多", false},
      {base + "to-https", "下载失败 (exit code: 1): 重定向到了不允许的地址", false},
      {centre.base() + "/TESSARY-plugins/x", outside, false},
      {centre.base() + "/other", outside, false},
      {base + "a/../b", illegal, false},
      {base + "a b", illegal, false},
      {base + "a\u3000b", illegal, false},
      {base + "a\u0085b", illegal, false},
      {base + "a\tb", illegal, false},
      {base + std::string(513 - base.size(), 'a'), illegal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      const std::string body = fetch_plugin_text(c.url, plugin_centre_base(), limits);
      EXPECT_TRUE(c.ok);
      EXPECT_EQ(body, c.expected);
    } catch (const CommandError& e) {
      EXPECT_FALSE(c.ok);
      // Comparing only the start lets a row leave out detail that varies, such as what follows the
      // UTF-8 message.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }
  // Refused up front by its length, or once the (maybe compressed) body grows past the limit.
  try {
    fetch_plugin_text(base + "big", plugin_centre_base(), limits);
    ADD_FAILURE() << "fetched";
  } catch (const CommandError& e) {
    // Searched for inside the text, because the code before "): " may depend on which of the two
    // ways the limit was noticed.
    EXPECT_NE(std::string(e.what()).find("): 文件超过 1 KB 上限"), std::string::npos) << e.what();
  }
  // The command itself goes through the same checks with the default limits.
  const Reply reply = call("fetch_remote_plugin_url", Json{{"url", base + "packages/ok.tqplugin.json"}}.dump());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, "{\"id\":\"ok\"}");
}

TEST_F(PluginStoreTest, PlainHttpOnlyToLoopback) {
  for (const char* base : {"http://plugins.example.com", "http://127.0.0.1.example.com", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(base);
    // The same base is passed as the permitted centre, so the address does lie below it and the
    // refusal must come from the scheme or host. "127.0.0.1.example.com" would get through a test
    // that only looked at how the host begins.
    const std::string centre = std::string(base) + "/tessary-plugins/";
    try {
      fetch_plugin_text(centre + "catalog.json", centre, FetchLimits{});
      ADD_FAILURE() << "fetched";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "仅允许从砚舟官方插件中心 (" + centre + ") 拉取扩展包");
    }
  }
}

}  // namespace
}  // namespace tessary::plugins
