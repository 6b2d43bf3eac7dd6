/*
 * Checks where the program keeps its data and how older layouts are carried over to it. Resolving
 * the folder is not a pure lookup: it also moves legacy folders, while ensure_default_files first
 * converts a legacy single-file store and then fills in defaults. Most tests write a small set of
 * files, run one step and compare the whole folder through tree(), so an extra or missing file
 * fails as surely as a wrong text. The last tests cover the atomic file replacement and the
 * rotation of vault backups.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/data_dir.h"
#include "test_env.h"

namespace tessary::store {
namespace {

using namespace tessary::testing;

class DataDirTest : public StoreTest {};

TEST_F(DataDirTest, ResolveExeDirHonoursOnlyAnExistingOverride) {
  // On Linux this link points to the running test binary, whose folder is the answer whenever the
  // override is blank, unset or names a missing folder.
  const fs::path own_folder = fs::read_symlink("/proc/self/exe").parent_path();
  struct Case {
    const char* label;
    std::optional<std::string> value;
    fs::path expected;
  } cases[] = {
      {"existing folder, padded", "  " + exe_dir.string() + "\t", exe_dir},
      {"missing folder", (tmp.path() / "gone").string(), own_folder},
      {"blank", "   ", own_folder},
      {"unset", std::nullopt, own_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.value) env.set("QUINTEL_EXE_DIR", *c.value);
    else env.unset("QUINTEL_EXE_DIR");
    EXPECT_EQ(resolve_exe_dir(), c.expected);
  }
}

TEST_F(DataDirTest, FreshInstallWritesExactlyTheTwoDefaults) {
  ensure_default_files();
  EXPECT_EQ(tree(data_dir()), (Files{{"vault_items.json", kDefaultItems}, {"vaults.json", kDefaultVaults}}));
  EXPECT_EQ(tree(exe_dir).size(), 3u);  // the folder and its two files
}

// Empty means zero bytes. "[]" holds no entries but is still content, so it must survive.
TEST_F(DataDirTest, DefaultsReplaceOnlyEmptyFiles) {
  write_file(data_dir() / "vault_items.json", "");
  write_file(data_dir() / "vaults.json", "[]");
  ensure_default_files();
  EXPECT_EQ(read_file(data_dir() / "vault_items.json"), kDefaultItems);
  EXPECT_EQ(read_file(data_dir() / "vaults.json"), "[]");
}

TEST_F(DataDirTest, UnwritableProgramFolderFallsBackToThePerUserFolder) {
  // A program "folder" that is a file: nothing can be created inside it.
  const fs::path blocked = tmp.path() / "blocked";
  write_file(blocked, "x");
  env.set("QUINTEL_EXE_DIR", blocked.string());
  // The XDG default for per-user data, used while XDG_DATA_HOME is not set.
  const fs::path roaming = home / ".local" / "share";
  write_file(roaming / "Quintel" / "vault_items.json", "old-items");

  // This call does the move as well, so the checks on the files must come after it: Quintel's
  // content is now in Tessary-data and the old folder is gone.
  EXPECT_EQ(resolve_data_dir(), roaming / "Tessary-data");
  EXPECT_EQ(read_file(roaming / "Tessary-data" / "vault_items.json"), "old-items");
  EXPECT_FALSE(fs::exists(roaming / "Quintel"));

  // The variable is changed between calls to show that the folder is worked out anew each time and
  // not remembered.
  env.set("XDG_DATA_HOME", (tmp.path() / "xdg").string());
  EXPECT_EQ(resolve_data_dir(), tmp.path() / "xdg" / "Tessary-data");
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(resolve_data_dir(), roaming / "Tessary-data");
}

// A legacy file moves if the current one is missing, empty or still the untouched default. It is
// dropped if it is identical or is itself an untouched default; otherwise both stay. For example,
// old "[1]" replaces a default vaults.json, but old "OLD" never replaces "NEW". Default text
// counts only under its own name, so kDefaultVaults inside vault.json is treated as real data.
TEST_F(DataDirTest, LegacyFolderMigration) {
  struct Case {
    const char* label;
    // Names are relative paths; in the expected sets a sub-folder appears as its own entry with a
    // trailing slash and empty text.
    Files old_files, new_files;
    // In the merge row only backups/a.json exists on both sides, so it alone stays behind and
    // keeps its folder alive; b.json and the exports move. A folder with just notes.txt and
    // backups is not recognised as a data folder, and even its backups stay put.
    Files expected_old, expected_new;  // empty expected_old: the legacy folder is gone
  } cases[] = {
      {"moved and legacy folder removed", {{"vault_items.json", "A"}, {"client_session.json", "S"}}, {}, {},
       {{"vault_items.json", "A"}, {"client_session.json", "S"}}},
      {"different real data: both stay", {{"vault_items.json", "OLD"}}, {{"vault_items.json", "NEW"}},
       {{"vault_items.json", "OLD"}}, {{"vault_items.json", "NEW"}}},
      {"empty current file is replaced", {{"vaults.json", "OLD"}}, {{"vaults.json", ""}}, {}, {{"vaults.json", "OLD"}}},
      {"untouched default current file is replaced", {{"vaults.json", "[1]"}}, {{"vaults.json", kDefaultVaults}}, {},
       {{"vaults.json", "[1]"}}},
      {"untouched default legacy file is dropped", {{"vaults.json", kDefaultVaults}}, {{"vaults.json", "[1]"}}, {},
       {{"vaults.json", "[1]"}}},
      {"identical copy is dropped", {{"vault.json", "V"}}, {{"vault.json", "V"}}, {}, {{"vault.json", "V"}}},
      {"default text only counts for its own name", {{"vault.json", kDefaultVaults}}, {{"vault.json", "V"}},
       {{"vault.json", kDefaultVaults}}, {{"vault.json", "V"}}},
      {"folder without data files is left alone", {{"notes.txt", "n"}, {"backups/a.json", "a"}}, {},
       {{"notes.txt", "n"}, {"backups/", ""}, {"backups/a.json", "a"}}, {}},
      {"sub-folders merge without overwriting",
       {{"config.json", "c"}, {"backups/a.json", "old-a"}, {"backups/b.json", "b"}, {"exports/e.csv", "e"}},
       {{"backups/a.json", "new-a"}},
       {{"backups/", ""}, {"backups/a.json", "old-a"}},
       {{"config.json", "c"}, {"backups/", ""}, {"backups/a.json", "new-a"}, {"backups/b.json", "b"}, {"exports/", ""},
        {"exports/e.csv", "e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path old_dir = dir.path() / "data", new_dir = dir.path() / "Tessary-data";
    fs::create_directories(old_dir);
    for (const auto& [name, text] : c.old_files) write_file(old_dir / name, text);
    // new_dir exists only if the row lists files for it, so the migration also has to cope with a
    // missing target.
    for (const auto& [name, text] : c.new_files) write_file(new_dir / name, text);
    migrate_legacy_folder(old_dir, new_dir);
    EXPECT_EQ(tree(old_dir), c.expected_old);
    // tree() is empty for a missing folder as well as for an empty one, so removal needs its own
    // check.
    if (c.expected_old.empty()) {
      EXPECT_FALSE(fs::exists(old_dir));
    }
    EXPECT_EQ(tree(new_dir), c.expected_new);
  }
}

TEST_F(DataDirTest, LegacyDataFolderBesideTheProgramMovesOnResolve) {
  write_file(exe_dir / "data" / "vault_items.json", "mine");
  // The old "data" folder beside the program is picked up by resolving alone, with no separate
  // migration call.
  EXPECT_EQ(resolve_data_dir(), data_dir());
  EXPECT_EQ(read_file(data_dir() / "vault_items.json"), "mine");
  EXPECT_FALSE(fs::exists(exe_dir / "data"));
}

TEST_F(DataDirTest, LegacySingleFileMigration) {
  const std::string record = R"({"version":1,"items":[{"id":"a","title":"甲"}]})";
  // The items array alone, indented by two. It goes through the same JSON library as the code
  // under test, so key order and spacing can be compared as text; tessary_data.json, in contrast,
  // must keep the record byte for byte.
  const std::string items_pretty = nlohmann::json::parse(record)["items"].dump(2);
  struct Case {
    const char* label;
    Files before;
    // True whenever a legacy file was found, even if an existing tessary_data.json won and the
    // legacy one was only renamed to .migrated.bak. A tessary_data.json on its own gives no
    // answer.
    bool answers_path;
    // vault_items.json is derived from whichever text ends up in tessary_data.json, and only if
    // that is an array or has an items array. "{broken" and {"items":{}} are still carried over,
    // but produce no vault file.
    Files after;
  } cases[] = {
      {"record with items", {{"yanzhou_vault.json", record}}, true,
       {{"tessary_data.json", record}, {"vault_items.json", items_pretty}}},
      {"plain array is copied unchanged", {{"yanzhou_vault.json", "[ {\"id\":1} ]"}}, true,
       {{"tessary_data.json", "[ {\"id\":1} ]"}, {"vault_items.json", "[ {\"id\":1} ]"}}},
      {"existing data file wins, legacy set aside",
       {{"yanzhou_vault.json", "[\"legacy\"]"}, {"tessary_data.json", "[\"current\"]"}}, true,
       {{"yanzhou_vault.migrated.bak", "[\"legacy\"]"}, {"tessary_data.json", "[\"current\"]"},
        {"vault_items.json", "[\"current\"]"}}},
      {"empty data file is replaced", {{"yanzhou_vault.json", "[2]"}, {"tessary_data.json", ""}}, true,
       {{"tessary_data.json", "[2]"}, {"vault_items.json", "[2]"}}},
      {"vault file already there is kept", {{"yanzhou_vault.json", "[3]"}, {"vault_items.json", "keep"}}, true,
       {{"tessary_data.json", "[3]"}, {"vault_items.json", "keep"}}},
      {"unparsable content writes no vault file", {{"yanzhou_vault.json", "{broken"}}, true,
       {{"tessary_data.json", "{broken"}}},
      {"other shapes write no vault file", {{"yanzhou_vault.json", R"({"items":{}})"}}, true,
       {{"tessary_data.json", R"({"items":{}})"}}},
      {"no legacy file", {{"tessary_data.json", "[4]"}}, false, {{"tessary_data.json", "[4]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [name, text] : c.before) write_file(dir.path() / name, text);
    const auto answer = migrate_legacy_single_file(dir.path());
    EXPECT_EQ(answer.has_value(), c.answers_path);
    if (answer) {
      EXPECT_EQ(*answer, dir.path() / "tessary_data.json");
    }
    EXPECT_EQ(tree(dir.path()), c.after);
  }
}

TEST_F(DataDirTest, StartUpMigratesALegacyStoreInTheDataFolder) {
  write_file(data_dir() / "yanzhou_vault.json", R"({"items":[{"id":"x"}]})");
  // Migration has to run before the defaults are written: an existing vault_items.json is kept, so
  // a default put there first could hide the migrated items. vaults.json has no legacy source and
  // gets its default.
  ensure_default_files();
  EXPECT_EQ(tree(data_dir()), (Files{{"tessary_data.json", R"({"items":[{"id":"x"}]})"},
                                     {"vault_items.json", "[\n  {\n    \"id\": \"x\"\n  }\n]"},
                                     {"vaults.json", kDefaultVaults}}));
}

TEST_F(DataDirTest, ReplaceFileAtomically) {
  const fs::path vault = tmp.path() / "vault.json";
  write_file(vault, "old");
  // No value means success; on failure the result is the message to show.
  EXPECT_EQ(replace_file_atomically(vault, "new"), std::nullopt);
  EXPECT_EQ(tree(tmp.path()).count("vault.json.tmp"), 0u);
  EXPECT_EQ(read_file(vault), "new");

  // The parent folder is not created, so this fails at the first stage, writing the temporary
  // copy.
  const auto no_folder = replace_file_atomically(tmp.path() / "missing" / "vault.json", "x");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(no_folder->rfind("写入临时文件失败：", 0), 0u) << *no_folder;

  // A non-empty folder in the way cannot be replaced; the temporary copy goes
  // (left behind, it would hold disk space the next save may need).
  const fs::path blocked = tmp.path() / "blocked" / "vault.json";
  // Makes vault.json itself a folder with content. The temporary copy beside it can still be
  // written, so the failure comes at the second stage, the replacement, and has the other message.
  write_file(blocked / "inside", "x");
  const auto refused = replace_file_atomically(blocked, "x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("替换文件失败：", 0), 0u) << *refused;
  EXPECT_FALSE(fs::exists(tmp.path() / "blocked" / "vault.json.tmp"));
}

TEST_F(DataDirTest, BackupRotationKeepsTheNewestTwenty) {
  write_file(data_dir() / "vault.json", "current");
  const fs::path backups = data_dir() / "backups";
  // 21 old copies plus the new one make 22, two over the limit, so the names ending in 000 and 001
  // must go and 1600000002 becomes the oldest. All numbers have ten digits, so name order equals
  // age order.
  for (int i = 0; i < 21; ++i) write_file(backups / ("vault_" + std::to_string(1600000000 + i) + ".json"), "old");
  write_file(backups / "notes.txt", "kept");

  rotate_vault_backups();

  std::vector<std::string> json_names;
  // front() and back() below rely on the names coming out sorted. Filtering by extension leaves
  // out notes.txt, which must neither count towards the twenty nor be deleted.
  for (const auto& [name, text] : tree(backups)) {
    if (fs::path(name).extension() == ".json") json_names.push_back(name);
  }
  ASSERT_EQ(json_names.size(), 20u);
  EXPECT_EQ(json_names.front(), "vault_1600000002.json");
  EXPECT_EQ(read_file(backups / json_names.back()), "current");  // the new copy sorts last
  EXPECT_TRUE(fs::exists(backups / "notes.txt"));
}

TEST_F(DataDirTest, BackupRotationWithoutAVaultDoesNothing) {
  rotate_vault_backups();
  // With no vault.json to copy, not even the backups folder may appear.
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
}

}  // namespace
}  // namespace tessary::store
