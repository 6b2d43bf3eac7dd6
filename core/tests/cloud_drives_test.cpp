/*
 * Runs the cloud-drive, mirror-file, folder-picker and custom-sync commands through call() and
 * compares each Reply with real files in temporary folders. The tests are mostly tables: a row
 * prepares its input, sends one command and checks the JSON answer, and some then check the disk
 * as well. Expected paths are written with "{home}" or "{root}" and filled in at run time, because
 * the temporary folders differ from run to run. The picker test scripts the shared desktop object
 * with an answer before the call and reads the recorded request after it.
 */
#include <gtest/gtest.h>

#include "store/cloud_drives.h"
#include "test_env.h"

namespace tessary::store {
namespace {

using namespace tessary::testing;

class CloudDrivesTest : public StoreTest {};

struct Drive {
  std::string provider, base;  // base relative to the fake home
  // True if the drive's base folder holds tessary_data.json or its TessarySync sub-folder holds
  // vault_items.json, the two places the table tries.
  bool has_vault;
};

// A folder may be found by variable, by fixed name or by a rule on its name, but must be reported
// once. With OneDriveConsumer and OneDrive both set to the same folder, the single entry carries
// the consumer label.
TEST_F(CloudDrivesTest, DetectsDrivesFromVariablesFixedNamesAndFolderNames) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> env;  // values may use "{home}"
    std::vector<std::string> folders;                     // created in the fake home
    std::vector<std::string> files;
    // Order matters, since entries are compared by index. The row that creates Dropbox, 我的坚果云 and
    // iCloudDrive expects iCloud first and Dropbox last, so creation order has no influence.
    std::vector<Drive> expected;
  } cases[] = {
      {"variable and fixed folder give one entry", {{"OneDrive", "  {home}/OneDrive "}}, {"OneDrive"}, {},
       {{"OneDrive 云盘", "OneDrive", false}}},
      {"consumer variable wins the label", {{"OneDriveConsumer", "{home}/OneDrive"}, {"OneDrive", "{home}/OneDrive"}},
       {"OneDrive"}, {}, {{"OneDrive 个人云盘", "OneDrive", false}}},
      {"variable to a deleted folder", {{"OneDriveCommercial", "{home}/Gone"}}, {}, {}, {}},
      {"organisation folder by name", {}, {"OneDrive - Contoso Ltd"}, {},
       {{"OneDrive 企业云盘", "OneDrive - Contoso Ltd", false}}},
      {"fixed names in table order", {}, {"Dropbox", "我的坚果云", "iCloudDrive"}, {},
       {{"iCloud 云盘", "iCloudDrive", false}, {"坚果云", "我的坚果云", false}, {"Dropbox", "Dropbox", false}}},
      {"name rules", {}, {"MyNutstoreBox"}, {}, {{"坚果云", "MyNutstoreBox", false}}},
      {"baidu by Chinese name", {}, {"百度网盘下载"}, {}, {{"百度网盘", "百度网盘下载", false}}},
      {"a file with a drive's name is no drive", {}, {}, {"Dropbox"}, {}},
      {"legacy file in the base folder", {}, {"Dropbox"}, {"Dropbox/tessary_data.json"},
       {{"Dropbox", "Dropbox", true}}},
      {"vault file in the sync sub-folder", {}, {"Google Drive/TessarySync"}, {"Google Drive/TessarySync/vault_items.json"},
       {{"Google Drive", "Google Drive", true}}},
      {"ordinary folders", {}, {"Documents", "Music"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir fake_home;
    const fs::path h = fake_home.path();
    ScopedEnv case_env;
    // Fixed names and name rules are looked up under HOME, so each row gets its own empty home and
    // sees no folder of another row or of the real user.
    case_env.set("HOME", h.string());
    for (const auto& [name, value] : c.env) {
      std::string v = value;
      // 6 is the length of "{home}". Each value in the table must contain the placeholder: without
      // it find() gives npos and replace() throws. Blanks around it stay, so "  {home}/OneDrive "
      // also tests trimming.
      v.replace(v.find("{home}"), 6, h.string());
      case_env.set(name, v);
    }
    for (const auto& folder : c.folders) fs::create_directories(h / folder);
    for (const auto& file : c.files) write_file(h / file, "x");

    const Reply reply = call("detect_cloud_drive_dirs");
    ASSERT_TRUE(reply.ok) << reply.error;
    // Stops the test on a wrong count, because the loop below indexes the constant reply and must
    // not run past its end.
    ASSERT_EQ(reply.value.size(), c.expected.size()) << reply.value.dump();
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const Json& got = reply.value[i];
      EXPECT_EQ(got["provider"], c.expected[i].provider);
      EXPECT_EQ(got["baseDir"], (h / c.expected[i].base).string());
      // The recommended folder is only a suggestion under the base, expected even when it does not
      // exist yet.
      EXPECT_EQ(got["recommendedSyncDir"], (h / c.expected[i].base / "TessarySync").string());
      EXPECT_EQ(got["hasVaultFile"], c.expected[i].has_vault);
    }
    EXPECT_FALSE(fs::exists(h / "OneDrive" / "TessarySync"));  // detection creates nothing
  }
}

TEST_F(CloudDrivesTest, InspectMirrorVaultFile) {
  write_file(tmp.path() / "only-new/vault_items.json", "12345");
  write_file(tmp.path() / "only-old/tessary_data.json", "123");
  fs::create_directories(tmp.path() / "empty");
  // Must follow the write, which sets a time of its own. from_sys converts because the file clock
  // may count from another epoch than the system clock, and the odd 123 ms shows whether the
  // answer keeps milliseconds.
  fs::last_write_time(tmp.path() / "only-new/vault_items.json",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                          std::chrono::milliseconds(1700000000123))));
  struct Case {
    const char* label;
    // A path ending in .json names the file itself, and its parent is the target folder. Other
    // paths are folders: there vault_items.json is chosen unless only tessary_data.json exists, so
    // "{root}/empty/x.txt" gives "{root}/empty/x.txt/vault_items.json".
    std::string path, target_dir, vault_file;
    bool dir_exists, file_exists;
    std::uint64_t size;
  } cases[] = {
      {"a json file", "{root}/only-new/vault_items.json", "{root}/only-new", "{root}/only-new/vault_items.json", true,
       true, 5},
      {"folder with the current name", " {root}/only-new\t", "{root}/only-new", "{root}/only-new/vault_items.json",
       true, true, 5},
      {"folder with only the older name", "{root}/only-old", "{root}/only-old", "{root}/only-old/tessary_data.json",
       true, true, 3},
      {"empty folder", "{root}/empty", "{root}/empty", "{root}/empty/vault_items.json", true, false, 0},
      {"missing json file", "{root}/nowhere/x.json", "{root}/nowhere", "{root}/nowhere/x.json", false, false, 0},
      {"other extension is a folder", "{root}/empty/x.txt", "{root}/empty/x.txt", "{root}/empty/x.txt/vault_items.json",
       false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Building the argument with Json escapes the tab in the padded row; a raw tab inside a JSON
    // string would not parse.
    const Reply reply = call("inspect_mirror_vault_file", Json{{"path", with_root(c.path, tmp.path())}}.dump());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["targetDir"], with_root(c.target_dir, tmp.path()));
    EXPECT_EQ(reply.value["vaultFile"], with_root(c.vault_file, tmp.path()));
    EXPECT_EQ(reply.value["dirExists"], c.dir_exists);
    EXPECT_EQ(reply.value["fileExists"], c.file_exists);
    EXPECT_EQ(reply.value["fileSize"], c.size);
    if (!c.file_exists) {
      EXPECT_EQ(reply.value["modifiedEpochMs"], 0);
    }
  }
  // The argument holds a literal "{root}" this time, so the test relies on call() to fill it in.
  EXPECT_EQ(call("inspect_mirror_vault_file", R"({"path":"{root}/only-new"})").value["modifiedEpochMs"],
            1700000000123);
  EXPECT_EQ(tree(tmp.path() / "empty").size(), 0u);  // nothing created

  const Reply blank = call("inspect_mirror_vault_file", R"({"path":"   "})");
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.error, "镜像路径为空");
}

TEST_F(CloudDrivesTest, PickSyncFolder) {
  write_file(tmp.path() / "Docs/file.txt", "x");
  struct Case {
    const char* label;
    const char* args;
    // No value means the user cancelled; a blank path must lead to the same null reply.
    std::optional<fs::path> answer;
    // The folder the dialog should open in, empty for none. A file is turned into its parent, so
    // Docs/file.txt gives Docs, while a missing folder is dropped instead of being passed on.
    std::string expected_initial;  // may use "{root}"
    Json expected;
  } cases[] = {
      {"cancelled", "{}", std::nullopt, "", nullptr},
      {"chosen folder", R"({"initialDir":" {root}/Docs "})", fs::path("/media/nas/同步"), "{root}/Docs", "/media/nas/同步"},
      {"file preselects its folder", R"({"initialDir":"{root}/Docs/file.txt"})", fs::path("/x"), "{root}/Docs", "/x"},
      {"missing folder preselects nothing", R"({"initialDir":"{root}/Nope"})", fs::path("/x"), "", "/x"},
      {"blank answer counts as cancelled", "{}", fs::path("  "), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // desktop is shared by the rows, so old requests must go or the check for exactly one pick
    // would fail from the second row on.
    desktop.picks.clear();
    desktop.pick_answer = c.answer;
    const Reply reply = call("pick_sync_folder", c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.expected);
    ASSERT_EQ(desktop.picks.size(), 1u);
    EXPECT_EQ(desktop.picks[0].first, kPickFolderTitle);
    EXPECT_EQ(desktop.picks[0].second, fs::path(with_root(c.expected_initial, tmp.path())));
  }
  // Set after the table because it stays on and would make the rows fail too.
  desktop.picker_fails = true;
  const Reply failed = call("pick_sync_folder");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "无法打开文件夹选择器: no display");
}

TEST_F(CloudDrivesTest, SyncCustomFolder) {
  fs::create_directories(tmp.path() / "Sync");
  // Old content for the legacy-name row: the path yanzhou_vault.json is redirected to
  // tessary_data.json, which receives "DATA", while this text must end up in vault_items.json.
  write_file(tmp.path() / "Old/yanzhou_vault.json", "[\"legacy\"]");
  struct Case {
    const char* label;
    const char* path;
    std::string answer;  // may use "{root}"
    // Files that must hold exactly this text after the call. Names not listed here are not looked
    // at.
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"existing folder", "{root}/Sync", "已同步写入至: {root}/Sync/tessary_data.json",
       {{"Sync/tessary_data.json", "DATA"}}},
      {"legacy file name", "{root}/Old/yanzhou_vault.json", "已自动迁移并同步写入至: {root}/Old/tessary_data.json",
       {{"Old/tessary_data.json", "DATA"}, {"Old/vault_items.json", "[\"legacy\"]"}}},
      {"legacy name in a new folder", "{root}/New/yanzhou_vault.json",
       "已自动迁移并同步写入至: {root}/New/tessary_data.json", {{"New/tessary_data.json", "DATA"}}},
      {"a file path", "{root}/Deep/a/b.json", "已同步写入至: {root}/Deep/a/b.json", {{"Deep/a/b.json", "DATA"}}},
  };
  // The migration wording depends on the file name in the path, not on an old file being there:
  // the New row has none and still expects it. Missing folders, such as Deep/a, are created on the
  // way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Reply reply = call("sync_custom_folder", Json{{"path", with_root(c.path, tmp.path())}, {"dataJson", "DATA"}}.dump());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, with_root(c.answer, tmp.path()));
    for (const auto& [name, text] : c.expected) EXPECT_EQ(read_file(tmp.path() / name), text) << name;
  }
  // A regular file used as a parent folder makes the write fail whatever the user's rights are.
  write_file(tmp.path() / "afile", "x");
  const Reply failed = call("sync_custom_folder", R"({"path":"{root}/afile/x.json","dataJson":"D"})");
  ASSERT_FALSE(failed.ok);
  // rfind(prefix, 0) == 0 means "starts with"; the rest of the message is left open.
  EXPECT_EQ(failed.error.rfind("写入同步文件失败: ", 0), 0u) << failed.error;
}

}  // namespace
}  // namespace tessary::store
