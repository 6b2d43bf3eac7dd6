/*
 * Runs the storage commands by name through `call`, with arguments as JSON text, and compares the
 * reply and the files left on disk. Tests lay out starting files below a temporary root with
 * `put`, make the call, then read the files back. `{root}` in arguments and expected answers
 * stands for that root, and `with_root` fills it into the answers. Failure texts are compared by
 * their opening words only. In the table tests, SCOPED_TRACE adds the row to a failure message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.h"

namespace tessary::store {
namespace {

using namespace tessary::testing;

class DataFilesTest : public StoreTest {
 protected:
  // The keys must be relative, because `/` drops the root when its right side is absolute. Files
  // already there but not listed stay.
  void put(const Files& files) {
    for (const auto& [name, text] : files) write_file(tmp.path() / name, text);
  }
  std::string local_vault() const { return (data_dir() / "vault_items.json").string(); }
};

// The rows cover how the source is chosen: a blank or placeholder `customPath` means the data
// folder, a folder is searched for `vault_items.json` before `tessary_data.json`, and another path
// is read as a file. With both names in `w`, the reply is `NEWER`.
TEST_F(DataFilesTest, LoadLocalVaultJsonChoosesTheFile) {
  // Written without spaces so that a copy can be told from a rewrite: the migration row expects
  // these exact bytes in `tessary_data.json`, but only the inner array, indented by two, in
  // `vault_items.json`.
  const std::string legacy_record = R"({"items":[{"id":"old"}]})";
  struct Case {
    const char* label;
    Files files;  // relative to the temporary root; "app/Tessary-data/…" is the data folder
    const char* args;
    std::string expected;
    Files expected_extra = {};  // files that must exist afterwards
  } cases[] = {
      {"fresh data folder", {}, "{}", kDefaultItems},
      {"data folder file", {{"app/Tessary-data/vault_items.json", "LOCAL"}}, "{}", "LOCAL"},
      {"blank custom path", {{"app/Tessary-data/vault_items.json", "LOCAL"}}, R"({"customPath":"  "})", "LOCAL"},
      {"placeholder custom path", {{"app/Tessary-data/vault_items.json", "LOCAL"}},
       R"({"customPath":"%APPDATA%/Tessary/vault_items.json"})", "LOCAL"},
      {"snake-case key ignored", {{"app/Tessary-data/vault_items.json", "LOCAL"}},
       R"({"custom_path":"{root}/w/other.json"})", "LOCAL"},
      {"folder with only the older name", {{"w/tessary_data.json", "OLDER"}}, R"({"customPath":" {root}/w "})",
       "OLDER"},
      {"folder with both names", {{"w/tessary_data.json", "OLDER"}, {"w/vault_items.json", "NEWER"}},
       R"({"customPath":"{root}/w"})", "NEWER"},
      {"file path", {{"w/some.json", "FILE"}}, R"({"customPath":"{root}/w/some.json"})", "FILE"},
      {"missing file gives the defaults", {}, R"({"customPath":"{root}/w/none.json"})", kDefaultItems},
      {"legacy file is migrated first", {{"w/yanzhou_vault.json", legacy_record}},
       R"({"customPath":"{root}/w/yanzhou_vault.json"})", legacy_record,
       {{"w/tessary_data.json", legacy_record}, {"w/vault_items.json", "[\n  {\n    \"id\": \"old\"\n  }\n]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Files of an earlier row could otherwise decide the result: a `vault_items.json` left in `w`
    // would win over a row's `tessary_data.json`.
    fs::remove_all(tmp.path() / "w");
    fs::remove_all(data_dir());
    put(c.files);
    const Reply reply = call("load_local_vault_json", c.args);
    // ASSERT leaves the whole test function, so a failed call also ends the remaining rows.
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.expected);
    for (const auto& [name, text] : c.expected_extra) EXPECT_EQ(read_file(tmp.path() / name), text) << name;
  }
}

// The defaults come back in the reply only. `is_empty` throws when the path is gone, so the last
// check also needs the folder itself to survive.
TEST_F(DataFilesTest, LoadFromAnEmptyCustomFolderCreatesNothingThere) {
  fs::create_directories(tmp.path() / "empty");
  const Reply reply = call("load_local_vault_json", R"({"customPath":"{root}/empty"})");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, kDefaultItems);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "empty"));
}

// An absent file gives the defaults, but one that is there and can't be read must give an error.
// Two causes are tried: bytes that are not valid UTF-8, where 0xff never occurs, and a folder in
// the file's place.
TEST_F(DataFilesTest, LoadFailuresCarryTheReadPrefix) {
  put({{"w/bad.json", "\xff\xfe not text"}});
  fs::create_directories(tmp.path() / "w" / "vault_items.json");  // a folder where the file should be
  for (const char* args : {R"({"customPath":"{root}/w/bad.json"})", R"({"customPath":"{root}/w"})"}) {
    SCOPED_TRACE(args);
    const Reply reply = call("load_local_vault_json", args);
    ASSERT_FALSE(reply.ok);
    // `rfind(prefix, 0)` can match only at position 0, so a result of 0 means that the text starts
    // with the prefix.
    EXPECT_EQ(reply.error.rfind("读取本地数据文件失败: ", 0), 0u) << reply.error;
  }
}

// The data comes from `dataJson`, then `jsonData`, then `content`, whatever their order in the
// JSON. Text of white space only, wide spaces included, counts as no data; other text is stored
// untrimmed. A mirror path with a trailing separator or no extension is a folder: `Cloud/v1.2/`
// gets a `vault_items.json` inside, while `Cloud/copy.json` is itself the file.
TEST_F(DataFilesTest, SaveLocalVaultJsonPlacesTheFiles) {
  struct Case {
    const char* label;
    const char* args;
    std::string answer;  // may use "{root}"
    Files expected;      // relative to the temporary root
  } cases[] = {
      {"blank data writes the defaults", R"({"dataJson":"  \n "})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", kDefaultItems}, {"app/Tessary-data/vaults.json", kDefaultVaults}}},
      {"no data at all", R"({"data_json":"snake"})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", kDefaultItems}}},
      {"data kept untrimmed", R"({"dataJson":" {\"a\":1} "})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", " {\"a\":1} "}}},
      {"data of wide spaces only writes the defaults", "{\"dataJson\":\"\u3000\u00a0\\t\"}",
       "{root}/app/Tessary-data/vault_items.json", {{"app/Tessary-data/vault_items.json", kDefaultItems}}},
      {"data opening with a wide space kept as sent", "{\"dataJson\":\"\u3000{}\"}",
       "{root}/app/Tessary-data/vault_items.json", {{"app/Tessary-data/vault_items.json", "\u3000{}"}}},
      {"data opening with a CJK letter kept", R"({"dataJson":"密{}"})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", "密{}"}}},
      {"jsonData before content", R"({"jsonData":"J","content":"C"})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", "J"}}},
      {"dataJson first", R"({"content":"C","dataJson":"D"})", "{root}/app/Tessary-data/vault_items.json",
       {{"app/Tessary-data/vault_items.json", "D"}}},
      {"new folder with trailing separator", R"({"dataJson":"D","customPath":"{root}/Backup/"})",
       "{root}/Backup/vault_items.json",
       {{"Backup/vault_items.json", "D"}, {"Backup/vaults.json", kDefaultVaults}}},
      {"file path creates its folder", R"({"dataJson":"D","customPath":"{root}/Deep/er/mine.json","vaultsJson":"V"})",
       "{root}/Deep/er/mine.json", {{"Deep/er/mine.json", "D"}, {"Deep/er/vaults.json", "V"}}},
      {"placeholder path means the data folder", R"({"dataJson":"D","customPath":"%APPDATA%\\Tessary"})",
       "{root}/app/Tessary-data/vault_items.json", {{"app/Tessary-data/vault_items.json", "D"}}},
      {"mirror folder without extension", R"({"dataJson":"D","mirrorPath":" {root}/Cloud/Sync "})",
       "{root}/app/Tessary-data/vault_items.json", {{"Cloud/Sync/vault_items.json", "D"}}},
      {"mirror file with extension", R"({"dataJson":"D","mirrorPath":"{root}/Cloud/copy.json"})",
       "{root}/app/Tessary-data/vault_items.json", {{"Cloud/copy.json", "D"}}},
      {"mirror folder with a dot and trailing separator", R"({"dataJson":"D","mirrorPath":"{root}/Cloud/v1.2/"})",
       "{root}/app/Tessary-data/vault_items.json", {{"Cloud/v1.2/vault_items.json", "D"}}},
      {"mirror on a missing mount is skipped", R"({"dataJson":"D","mirrorPath":"{root}/afile/Sync"})",
       "{root}/app/Tessary-data/vault_items.json", {{"app/Tessary-data/vault_items.json", "D"}, {"afile", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* dir : {"app", "Backup", "Deep", "Cloud"}) fs::remove_all(tmp.path() / dir);
    // The loop above also removes `app`, so the program folder has to be made again.
    fs::create_directories(exe_dir);
    put({{"afile", "x"}});  // a "mount point" that is a file: nothing can be created below it
    const Reply reply = call("save_local_vault_json", c.args);
    // This holds for the row whose mirror lies below `afile` too: a mirror that can't be written
    // doesn't fail the save.
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, with_root(c.answer, tmp.path()));
    for (const auto& [name, text] : c.expected) EXPECT_EQ(read_file(tmp.path() / name), text) << name;
  }
}

// Blank `vaultsJson` is treated unlike blank `dataJson`: it leaves an existing `vaults.json`
// alone, and the defaults go in only where there is none.
TEST_F(DataFilesTest, SaveKeepsCustomisedCategoriesWhenNoneAreSent) {
  put({{"app/Tessary-data/vaults.json", "[\"mine\"]"}});
  ASSERT_TRUE(call("save_local_vault_json", R"({"dataJson":"D","vaultsJson":"   "})").ok);
  EXPECT_EQ(read_file(data_dir() / "vaults.json"), "[\"mine\"]");
}

// A save that wrote over the old file in place would leave it cut off at the limit, so the whole
// data folder is recorded before and compared after.
TEST_F(DataFilesTest, FailedSaveLeavesThePreviousVaultIntact) {
  ASSERT_TRUE(call("save_local_vault_json", R"({"dataJson":"previous envelope"})").ok);
  const Files before = tree(data_dir());
  {
    // A disk that fills up after 64 bytes of the new file.
    FileSizeLimit full_disk(64);
    // 4096 bytes of data are far over the 64 allowed, so the write can't finish. The inner block
    // ends the limit before the folder is read again.
    const Reply reply = call("save_local_vault_json", "{\"dataJson\":\"" + std::string(4096, 'n') + "\"}");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error.rfind("写入本地存储文件失败 (" + local_vault() + "): ", 0), 0u) << reply.error;
  }
  EXPECT_EQ(tree(data_dir()), before);  // same bytes, no temporary file left behind
}

TEST_F(DataFilesTest, SaveKeepsTheFilePermissions) {
  ASSERT_TRUE(call("save_local_vault_json", R"({"dataJson":"one"})").ok);
  fs::permissions(local_vault(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(call("save_local_vault_json", R"({"dataJson":"two"})").ok);
  // Masking with `perms::all` (0777) leaves out the set-ID and sticky bits, so just read, write
  // and execute are compared.
  EXPECT_EQ(fs::status(local_vault()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// `afile` is a regular file, so no folder for `v.json` can exist there. The same obstacle only
// skips a mirror, but for the main file it fails the save.
TEST_F(DataFilesTest, MainWriteFailureNamesTheTarget) {
  put({{"afile", "x"}});
  const Reply reply = call("save_local_vault_json", R"({"dataJson":"D","customPath":"{root}/afile/v.json"})");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error.rfind("写入本地存储文件失败 (" + (tmp.path() / "afile/v.json").string() + "): ", 0), 0u)
      << reply.error;
}

// The rows share one data folder with no clean-up between them, so their order matters: the row
// without `vaultsJson` runs when a `vaults.json` is already there and shows that the defaults
// replace it.
TEST_F(DataFilesTest, SaveVaultConfigs) {
  struct Case {
    const char* label;
    const char* args;
    std::string answer, expected_text;
  } cases[] = {
      {"empty text is written as empty", R"({"vaultsJson":""})", "{root}/app/Tessary-data/vaults.json", ""},
      {"absent means the defaults", R"({})", "{root}/app/Tessary-data/vaults.json", kDefaultVaults},
      {"own folder, created", R"({"vaultsJson":"[1]","targetDir":" {root}/Cfg/a "})", "{root}/Cfg/a/vaults.json",
       "[1]"},
      {"blank folder means the data folder", R"({"vaultsJson":"[2]","targetDir":" "})",
       "{root}/app/Tessary-data/vaults.json", "[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Reply reply = call("save_vault_configs", c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    const std::string path = with_root(c.answer, tmp.path());
    EXPECT_EQ(reply.value, path);
    EXPECT_EQ(read_file(path), c.expected_text);
  }
  put({{"afile", "x"}});
  const Reply failed = call("save_vault_configs", R"({"targetDir":"{root}/afile"})");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind("保存保管库配置失败: ", 0), 0u) << failed.error;
}

// The order of the steps matters: the load before the first save must give null, then saved texts
// are read back, and last a folder takes the file's place to make the load fail. Null thus means
// that no file exists, while an unreadable one is an error.
TEST_F(DataFilesTest, PresetsAndSessionFiles) {
  struct Pair {
    const char* load;
    const char* save;
    const char* key;
    const char* file;
    std::string load_error;
  } pairs[] = {
      {"load_identity_presets_json", "save_identity_presets_json", "presetsJson", "identity_presets.json",
       "读取常用身份预设失败: "},
      {"load_client_session_json", "save_client_session_json", "sessionJson", "client_session.json",
       "读取本地客户端会话配置失败: "},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.file);
    const std::string path = (data_dir() / p.file).string();
    EXPECT_EQ(call(p.load).value, nullptr);

    // The data key is left out, which stores `{}`, and the `targetDir` sent is ignored.
    Reply saved = call(p.save, R"({"targetDir":"{root}/ignored"})");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, path);
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_FALSE(fs::exists(tmp.path() / "ignored"));

    ASSERT_TRUE(call(p.save, std::string("{\"") + p.key + "\":\"\"}").ok);
    EXPECT_EQ(call(p.load).value, "");
    ASSERT_TRUE(call(p.save, std::string("{\"") + p.key + "\":\" {\\\"a\\\":\\\"甲\\\"} \"}").ok);
    EXPECT_EQ(call(p.load).value, " {\"a\":\"甲\"} ");

    fs::remove(path);
    fs::create_directories(path);  // unreadable as a file
    const Reply failed = call(p.load);
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.error.rfind(p.load_error, 0), 0u) << failed.error;
  }
}

// The name must be one plain file name: separators of either kind, absolute paths and `..` are
// refused, but dots inside a name are fine, so `a..b.csv` passes. `targetDir` is trimmed and
// created, and null means `exports` in the data folder.
TEST_F(DataFilesTest, ExportFilesStayInTheirFolder) {
  struct Case {
    const char* label;
    const char* args;
    std::optional<std::string> written;  // nothing: refused
  } cases[] = {
      {"default folder", R"({"filename":"backup.json","content":"E","targetDir":null})",
       "{root}/app/Tessary-data/exports/backup.json"},
      {"chosen folder, created", R"({"filename":"a..b.csv","content":"E","targetDir":" {root}/Out/x "})",
       "{root}/Out/x/a..b.csv"},
      {"parent folder name", R"({"filename":"..","content":"E","targetDir":"{root}/Out"})", std::nullopt},
      {"climbs out", R"({"filename":"../escape.json","content":"E","targetDir":"{root}/Out"})", std::nullopt},
      {"absolute name", R"({"filename":"{root}/escape.json","content":"E"})", std::nullopt},
      {"sub-folder", R"({"filename":"sub/escape.json","content":"E"})", std::nullopt},
      {"backslash", R"({"filename":"..\\escape.json","content":"E"})", std::nullopt},
      {"empty name", R"({"filename":"","content":"E"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Reply reply = call("save_vault_export_file", c.args);
    if (c.written) {
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, with_root(*c.written, tmp.path()));
      EXPECT_EQ(read_file(with_root(*c.written, tmp.path())), "E");
    } else {
      ASSERT_FALSE(reply.ok);
      EXPECT_EQ(reply.error.rfind("导出文件写入失败: ", 0), 0u) << reply.error;
      // `../escape.json` taken from `Out` and the absolute name would both land here.
      EXPECT_FALSE(fs::exists(tmp.path() / "escape.json"));
      EXPECT_FALSE(fs::exists(tmp.path() / "Out" / "E"));
    }
  }
  put({{"afile", "x"}});
  const Reply failed = call("save_vault_export_file", R"({"filename":"f.json","content":"E","targetDir":"{root}/afile"})");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind("导出文件写入失败: ", 0), 0u) << failed.error;
}

// The instance id is the launcher path in lower case, its modification time in Unix seconds and
// its size, joined by `|`. The file holds `12345`, so the id ends in `|1700000000|5`.
TEST_F(DataFilesTest, LocalStorageInfo) {
  const fs::path launcher = tmp.path() / "Bin" / "Tessary.EXE";
  write_file(launcher, "12345");
  // Set after the write, which would otherwise reset the time. `from_sys` converts because the
  // file clock's epoch may differ from that of Unix time.
  fs::last_write_time(launcher, fs::file_time_type::clock::from_sys(
                                    std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  env.set("QUINTEL_LAUNCHER_EXE", "  " + launcher.string() + " ");
  Reply reply = call("get_local_storage_info");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["exe_dir"], exe_dir.string());
  EXPECT_EQ(reply.value["data_dir"], data_dir().string());
  EXPECT_EQ(reply.value["vault_file_path"], local_vault());
  const auto lower = [](std::string text) {
    // `tolower` is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  EXPECT_EQ(reply.value["exe_instance_id"], lower(launcher.string()) + "|1700000000|5");
  EXPECT_TRUE(fs::exists(data_dir() / "vaults.json"));  // defaults are in place

  // A launcher that doesn't exist gives zeros for time and size, but its path still appears.
  env.set("QUINTEL_LAUNCHER_EXE", (tmp.path() / "Gone.exe").string());
  EXPECT_EQ(call("get_local_storage_info").value["exe_instance_id"], lower((tmp.path() / "Gone.exe").string()) + "|0|0");
}

}  // namespace
}  // namespace tessary::store
