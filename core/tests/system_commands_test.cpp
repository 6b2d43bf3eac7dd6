/*
 * Runs the desktop commands through dispatch and checks both the reply and what reached the
 * desktop or clipboard. The SystemCommandsTest cases use call(), which passes the fixture's
 * recording objects, so nothing is opened on the machine. The LinuxDesktopTest cases build their
 * own HostContext around a LinuxDesktop and watch a small xdg-open script append its argument to a
 * file. A launch_error set on the recording desktop stays set, so the failure checks come last in
 * their tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "lib/system_commands.h"
#include "platform/linux/desktop_linux.h"
#include "test_env.h"

namespace tessary {
namespace {

using namespace tessary::testing;

class SystemCommandsTest : public StoreTest {};

TEST_F(SystemCommandsTest, OpenExternalUrlChecksTheScheme) {
  struct Case {
    const char* label;
    const char* url;
    std::optional<std::string> opened;  // nothing: refused with error
    std::string error = "";
  } cases[] = {
      {"padded upper-case scheme kept", "  HTTPS://Example.com/a?b=1 \n", "HTTPS://Example.com/a?b=1"},
      {"http", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"mailto", "mailto:a@b.cn", "mailto:a@b.cn"},
      {"ftp refused", "ftp://example.com", std::nullopt, "仅支持打开 http / https / mailto 协议链接"},
      {"file refused", "file:///etc/passwd", std::nullopt, "仅支持打开 http / https / mailto 协议链接"},
      {"scheme only in the middle", "javascript:alert('http://x')", std::nullopt,
       "仅支持打开 http / https / mailto 协议链接"},
      {"option-like text", "--help http://x", std::nullopt, "仅支持打开 http / https / mailto 协议链接"},
      {"empty", "", std::nullopt, "目标网址为空"},
      {"spaces", " \t ", std::nullopt, "目标网址为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The recorder keeps adding, and the checks below compare its whole list, so each case starts
    // from an empty one.
    desktop.addresses.clear();
    const Reply reply = call("open_external_url", Json{{"url", c.url}}.dump());
    if (c.opened) {
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, nullptr);
      EXPECT_EQ(desktop.addresses, std::vector<std::string>{*c.opened});
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.error, c.error);
      EXPECT_TRUE(desktop.addresses.empty());
    }
  }
  desktop.launch_error = platform::LaunchError(4, "no handler");
  EXPECT_EQ(call("open_external_url", R"({"url":"https://a.cn"})").error, "无法唤起默认浏览器 (code=4): no handler");
}

// The reply's value tells whether anything was cleared: true only while the clipboard still holds
// the text written as sensitive. Each round writes the secret again, since the one before ended
// with other content.
TEST_F(SystemCommandsTest, ClipboardClearsOnlyTheSecretItStillHolds) {
  ASSERT_TRUE(call("clipboard_write_text", R"({"text":"s3cret","sensitive":true})").ok);
  EXPECT_EQ(clipboard.to_json()["secret"], true);
  EXPECT_EQ(call("clipboard_clear_sensitive").value, true);
  EXPECT_EQ(clipboard.to_json()["text"], "");

  // A plain copy after the secret, or another program's copy, is never wiped.
  ASSERT_TRUE(call("clipboard_write_text", R"({"text":"s3cret","sensitive":true})").ok);
  // Without "sensitive" this counts as a plain copy and ends the claim on the earlier secret.
  ASSERT_TRUE(call("clipboard_write_text", R"({"text":"user name"})").ok);
  EXPECT_EQ(call("clipboard_clear_sensitive").value, false);
  EXPECT_EQ(clipboard.to_json()["text"], "user name");
  ASSERT_TRUE(call("clipboard_write_text", R"({"text":"s3cret","sensitive":true})").ok);
  clipboard.copy_elsewhere("from another program");
  EXPECT_EQ(call("clipboard_clear_sensitive").value, false);
  EXPECT_EQ(clipboard.to_json()["text"], "from another program");

  EXPECT_FALSE(call("clipboard_write_text", R"({"sensitive":true})").ok) << "the text is required";
}

TEST_F(SystemCommandsTest, ShowingFoldersCreatesAndShowsTheRightOne) {
  // An existing file given as the path must lead to its parent, so report.csv shows Docs.
  write_file(tmp.path() / "Docs/report.csv", "x");
  struct Case {
    const char* command;
    const char* args;
    std::string shown;  // may use "{root}"
  } cases[] = {
      {"open_system_folder", "{}", "{root}/app/Tessary-data"},
      {"open_system_folder", R"({"path":"  {root}/Docs/report.csv "})", "{root}/Docs"},
      {"open_system_folder", R"({"path":"{root}/New/Folder"})", "{root}/New/Folder"},
      {"open_local_storage_folder", "{}", "{root}/app/Tessary-data"},
      {"open_local_storage_folder", R"({"customPath":"{root}/Docs"})", "{root}/Docs"},
      {"open_local_storage_folder", R"({"customPath":"{root}/Vaults/v.json"})", "{root}/Vaults"},
      {"open_local_storage_folder", R"({"customPath":"%APPDATA%/x"})", "{root}/app/Tessary-data"},
  };
  // The temporary folder has a random name, so call() fills in {root} in the arguments and
  // with_root does the same for the expected path. The file v.json does not exist, yet its parent
  // Vaults is the folder shown; a path starting with %APPDATA% falls back to the data folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    desktop.folders.clear();
    const Reply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    const fs::path shown = with_root(c.shown, tmp.path());
    EXPECT_EQ(desktop.folders, std::vector<fs::path>{shown});
    // New/Folder and Vaults did not exist before, so this shows that the command created them.
    EXPECT_TRUE(fs::is_directory(shown));
  }
  desktop.launch_error = platform::LaunchError(2, "file manager missing");
  // Here the launch error's text comes back unchanged, while open_external_url puts its own
  // message and the code in front.
  EXPECT_EQ(call("open_system_folder").error, "file manager missing");
}

// The order is the configured folder, then Downloads in the home folder, then downloads in the
// data folder. The first two count only if they already are directories: h2 has no Downloads, so
// the choice moves on instead of creating one there.
TEST_F(SystemCommandsTest, DownloadFolderFallsBack) {
  write_file(tmp.path() / "afile", "x");
  fs::create_directories(tmp.path() / "xdg-dl");
  fs::create_directories(tmp.path() / "h1/Downloads");
  fs::create_directories(tmp.path() / "h2");
  const fs::path data = tmp.path() / "data";
  struct Case {
    const char* label;
    std::optional<fs::path> configured, profile;
    fs::path expected;
  } cases[] = {
      {"configured folder", tmp.path() / "xdg-dl", tmp.path() / "h1", tmp.path() / "xdg-dl"},
      {"configured folder missing", tmp.path() / "gone", tmp.path() / "h1", tmp.path() / "h1/Downloads"},
      {"configured path is a file", tmp.path() / "afile", tmp.path() / "h1", tmp.path() / "h1/Downloads"},
      {"nothing configured", std::nullopt, tmp.path() / "h1", tmp.path() / "h1/Downloads"},
      {"home without Downloads", std::nullopt, tmp.path() / "h2", data / "downloads"},
      {"no home", std::nullopt, std::nullopt, data / "downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(choose_download_dir(c.configured, c.profile, data), c.expected);
    // The test does not create the data folder, so for the last two cases this proves that the
    // fallback was made on demand.
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  const Reply reply = call("get_system_download_dir");
  ASSERT_TRUE(reply.ok);
  // Which folder the command picks is left open here; only its existence is checked.
  EXPECT_TRUE(fs::is_directory(reply.value.get<std::string>()));
}

// The real desktop on a machine without registered handlers must fall back to
// xdg-open. The test's own xdg-open records its argument.
class LinuxDesktopTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      // Empty folders are used because unset XDG variables fall back to standard places such as
      // /usr/share, where the machine's own handlers are registered.
      const fs::path empty = tmp.path() / "xdg" / name;
      fs::create_directories(empty);
      env.set(name, empty.string());
    }
    // With these gone, neither a session bus nor a browser named in the environment can take the
    // address before xdg-open does.
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("BROWSER");
    bin = tmp.path() / "bin";
    record = tmp.path() / "opened.txt";
    // The script adds one line per call, so the number of lines equals the number of openings.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    // A freshly written file is not executable, and a PATH search needs it to be.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }

  // The script runs in another process, so its output is polled: 100 tries with 50 ms between
  // them, about five seconds. A file that does not exist yet reads as empty text. On timeout the
  // text so far is returned, and the caller's comparison shows what is lacking.
  std::string wait_for_record(std::size_t lines) {
    for (int i = 0; i < 100; ++i) {
      const std::string text = read_file(record);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(record);
  }

  fs::path bin, record;
};

TEST_F(LinuxDesktopTest, FallsBackToXdgOpen) {
  const char* path = std::getenv("PATH");
  // The test's folder comes first so that its xdg-open wins over an installed one.
  env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  platform::LinuxDesktop linux_desktop;
  HostContext host{window, linux_desktop, clipboard};

  Reply reply = dispatch("open_external_url", Json{{"url", " https://example.com/a b?x=1&y='2' "}}, host);
  ASSERT_TRUE(reply.ok) << reply.error;
  // The inner space, the & and the quotes arrive as one unchanged argument, which shows that no
  // shell split or expanded them.
  EXPECT_EQ(wait_for_record(1), "https://example.com/a b?x=1&y='2'\n");

  fs::create_directories(tmp.path() / "我的 文件夹");
  reply = dispatch("open_system_folder", Json{{"path", (tmp.path() / "我的 文件夹").string()}}, host);
  ASSERT_TRUE(reply.ok) << reply.error;
  // The record still holds the first line. The folder arrives as a file URI with its UTF-8 bytes
  // percent-encoded: 我 becomes %E6%88%91 and the space %20.
  EXPECT_EQ(wait_for_record(2), "https://example.com/a b?x=1&y='2'\nfile://" + tmp.path().string() +
                                    "/%E6%88%91%E7%9A%84%20%E6%96%87%E4%BB%B6%E5%A4%B9\n");
}

TEST_F(LinuxDesktopTest, NoOpenerAtAllIsReported) {
  // This folder is not created, so a search of PATH finds no program.
  env.set("PATH", (tmp.path() / "empty-bin").string());
  platform::LinuxDesktop linux_desktop;
  HostContext host{window, linux_desktop, clipboard};
  const Reply reply = dispatch("open_external_url", Json{{"url", "https://example.com"}}, host);
  ASSERT_FALSE(reply.ok);
  // rfind with position 0 tests for a prefix; the code and the text after it may vary.
  EXPECT_EQ(reply.error.rfind("无法唤起默认浏览器 (code=", 0), 0u) << reply.error;
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(LinuxDesktopTest, FolderPickerIsInjected) {
  platform::LinuxDesktop without_picker;
  HostContext host{window, without_picker, clipboard};
  const Reply reply = dispatch("pick_sync_folder", Json::object(), host);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error.rfind("无法打开文件夹选择器: ", 0), 0u) << reply.error;

  // The picker is a constructor argument. Its answer is passed on as it is, so /srv/sync need not
  // exist.
  platform::LinuxDesktop with_picker([](const std::string&, const fs::path&) { return fs::path("/srv/sync"); });
  HostContext picking{window, with_picker, clipboard};
  EXPECT_EQ(dispatch("pick_sync_folder", Json::object(), picking).value, "/srv/sync");
}

}  // namespace
}  // namespace tessary
