// What the host leaves on disk besides the content: owner-only modes, no
// temporary files after a failure or a crash, every unwritten best-effort file
// named in the answer, and no path argument cut short by a NUL byte.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lib/startup.h"
#include "store/data_dir.h"
#include "store/file_io.h"
#include "test_env.h"

namespace tessary::store {
namespace {

using namespace tessary::testing;

// The mask 07777 drops the file type and keeps the set-ID and sticky bits with the permissions, so
// a stray special bit also fails a comparison.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;  // shows up as a mismatch
  return info.st_mode & 07777;
}

// Sorted because `directory_iterator` gives no fixed order. Dot files are listed too, which is how
// a leftover temporary file shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file system of its own that is full after `bytes`: a real full disk. Needs
// the right to mount; the tests using it are skipped where that is missing.
class SmallDisk {
 public:
  // The folder is made first, since a mount point must exist. The mount then hides whatever it
  // held, so files a test needs on the disk have to be written afterwards. A failed mount doesn't
  // throw: it leaves `mounted_` false and keeps the reason for the skip message.
  SmallDisk(const fs::path& dir, std::size_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) mounted_ = true;
    else error_ = std::strerror(errno);
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Only a mount made here is undone. MNT_DETACH takes it out of the tree at once even if a file
  // on it is still open, so the temporary root can be removed afterwards.
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// A macro, because GTEST_SKIP returns from the function it is written in; inside a helper it would
// end just the helper and the test would go on.
#define MOUNT_OR_SKIP(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << (disk).error()

class FileSafety : public StoreTest {
 protected:
  // The umask belongs to the whole process, so the old value is kept and put back in TearDown.
  void SetUp() override {
    StoreTest::SetUp();
    // The usual desktop umask, under which a plain create gives 0644 and 0755.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    // Locks a vault that the test may have left open. The reply is ignored, as some tests here
    // create none.
    call("vault_lock");
    ::umask(old_umask_);
  }
  void ok(std::string_view name, const std::string& args = "{}") {
    const Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
  }
  void start_up() {
    run_startup_hook([] {});
  }

 private:
  mode_t old_umask_ = 0;
};

// The commands first make the files and folders, then the modes are compared. A umask only takes
// bits away: 0666 becomes 0644 and 0777 becomes 0755, so 0600 and 0700 appear only if the host
// asks for them. Parent folders made on the way, such as `cloud`, count too.
TEST_F(FileSafety, EveryFileIsOwnerOnlyAndEveryFolderToo) {
  ok("get_local_storage_info");
  ok("save_local_vault_json", R"({"dataJson":"E","vaultsJson":"[]","mirrorPath":"{root}/cloud/Sync"})");
  ok("save_local_vault_json", R"({"dataJson":"E","customPath":"{root}/chosen/vault/"})");
  ok("save_client_session_json", R"({"sessionJson":"{\"token\":\"t\"}"})");
  ok("save_identity_presets_json", R"({"presetsJson":"{}"})");
  ok("save_vault_export_file", R"({"filename":"plain.csv","content":"a,b"})");
  ok("save_vault_export_file", R"({"filename":"plain.csv","content":"a,b","targetDir":"{root}/out/deep"})");
  ok("sync_custom_folder", R"({"path":"{root}/sync/file.json","dataJson":"E"})");
  ok("vault_create", R"({"password":"correct horse"})");
  ok("vault_upsert_item", R"({"item":{"title":"t","password":"p"}})");
  // Comes after the vault commands, so that there is a vault file to back up.
  rotate_vault_backups();

  const fs::path d = data_dir(), r = tmp.path();
  const std::vector<std::pair<fs::path, unsigned>> want = {
      {d, 0700},
      {d / "vault_items.json", 0600},
      {d / "vaults.json", 0600},
      {d / "client_session.json", 0600},
      {d / "identity_presets.json", 0600},
      {d / "vault.json", 0600},
      {d / "exports", 0700},
      {d / "exports/plain.csv", 0600},
      {d / "backups", 0700},
      {r / "cloud", 0700},
      {r / "cloud/Sync", 0700},
      {r / "cloud/Sync/vault_items.json", 0600},
      {r / "chosen", 0700},
      {r / "chosen/vault/vault_items.json", 0600},
      {r / "chosen/vault/vaults.json", 0600},
      {r / "out/deep", 0700},
      {r / "out/deep/plain.csv", 0600},
      {r / "sync/file.json", 0600},
  };
  for (const auto& [path, mode] : want) EXPECT_EQ(mode_of(path), mode) << std::oct << path;
  // The names of the backups are not fixed here, so the folder is listed instead.
  for (const auto& backup : fs::directory_iterator(d / "backups")) EXPECT_EQ(mode_of(backup.path()), 0600u);
}

// A rewrite keeps just the owner's read and write bits that the file already had: 0644 & 0600
// gives 0600, and 0400 & 0600 gives 0400. The read-only row must also still save, since `ok`
// reports a refused call.
TEST_F(FileSafety, AStricterModeIsKeptAndAWiderOneNarrowed) {
  ok("get_local_storage_info");
  ok("vault_create", R"({"password":"correct horse"})");
  // Creates the mirror file, because `fs::permissions` throws for a path that doesn't exist.
  ok("save_local_vault_json", R"({"dataJson":"E","mirrorPath":"{root}/m/"})");
  struct Case {
    fs::path file;
    unsigned before, after;
    const char* command;
    std::string args;
  };
  const std::vector<Case> cases = {
      {data_dir() / "vault_items.json", 0644, 0600, "save_local_vault_json", R"({"dataJson":"F"})"},
      {data_dir() / "vault_items.json", 0400, 0400, "save_local_vault_json", R"({"dataJson":"G"})"},
      {data_dir() / "vault.json", 0600, 0600, "vault_upsert_item", R"({"item":{"title":"a"}})"},
      {data_dir() / "vault.json", 0640, 0600, "vault_upsert_item", R"({"item":{"title":"b"}})"},
      {tmp.path() / "m/vault_items.json", 0664, 0600, "save_local_vault_json", R"({"dataJson":"H","mirrorPath":"{root}/m/"})"},
  };
  for (const Case& c : cases) {
    fs::permissions(c.file, fs::perms(c.before));
    ok(c.command, c.args);
    EXPECT_EQ(mode_of(c.file), c.after) << c.file << " was " << std::oct << c.before;
  }
}

// Start-up removes our temporary names whatever their age, as these were written a moment before,
// while a save spares recent ones. The foreign names miss the pattern, for example by upper-case
// digits or too few of them, and must keep their content.
TEST_F(FileSafety, StartUpNarrowsTheDataFolderAndClearsOurLeftovers) {
  const fs::path d = data_dir();
  const Files leftovers = {
      {"app/Tessary-data/.vault_items.json.0123abcd.tmp", "half"},
      {"app/Tessary-data/.vaults.json.deadbeef.tmp", "half"},
      {"app/Tessary-data/vault.json.tmp", "half"},
      {"app/Tessary-data/exports/.plain.csv.00ff00ff.tmp", "half"},
  };
  const Files foreign = {
      {"app/Tessary-data/.vault_items.json.0123ABCD.tmp", "not our digits"},
      {"app/Tessary-data/.vault_items.json.123.tmp", "too short"},
      {"app/Tessary-data/notes.tmp", "someone's"},
      {"app/Tessary-data/vault.json.tmp.bak", "someone's"},
      {"app/Tessary-data/exports/.keep", ""},
  };
  for (const auto& [name, text] : leftovers) write_file(tmp.path() / name, text);
  for (const auto& [name, text] : foreign) write_file(tmp.path() / name, text);
  fs::permissions(d, fs::perms(0755));
  fs::permissions(d / "exports", fs::perms(0755));

  start_up();

  for (const auto& [name, text] : leftovers) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
  for (const auto& [name, text] : foreign) EXPECT_EQ(read_file(tmp.path() / name), text) << name;
  EXPECT_EQ(mode_of(d), 0700u);
  EXPECT_EQ(mode_of(d / "exports"), 0700u);
}

TEST_F(FileSafety, AWriteClearsOnlyOldLeftoversOfItsOwnFile) {
  // A mirror folder may be shared: only our names for this very file, and only
  // those too old to belong to a write still under way.
  const fs::path m = tmp.path() / "m";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  write_file(m / ".vault_items.json.0123abcd.tmp", "old leftover");
  write_file(m / ".vault_items.json.89abcdef.tmp", "a write under way");
  write_file(m / ".other.json.0123abcd.tmp", "another file's");
  // Times are set after the writes, which would reset them. The `89abcdef` file keeps its fresh
  // time and so counts as still being written.
  fs::last_write_time(m / ".vault_items.json.0123abcd.tmp", old);
  fs::last_write_time(m / ".other.json.0123abcd.tmp", old);

  ok("save_local_vault_json", R"({"dataJson":"E","mirrorPath":"{root}/m/"})");

  // In sorted order, where a dot comes before letters. Of the two old files only the one named
  // after `vault_items.json` is gone.
  EXPECT_EQ(names_in(m), (std::vector<std::string>{".other.json.0123abcd.tmp", ".vault_items.json.89abcdef.tmp",
                                                    "vault_items.json"}));
}

// A name counts if it is a dot, the file name, a dot, eight lower-case hex digits and `.tmp`, or
// the fixed `vault.json.tmp`. The digits are the last part before `.tmp`, so the file name may
// have dots: `.a.b.c.ffffffff.tmp` belongs to `a.b.c`. The second value can narrow the match to
// one target.
TEST(TempNames, OnlyOurOwnPatternCounts) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {".vault_items.json.0123abcd.tmp", "", true},
      {".vault_items.json.0123abcd.tmp", "vault_items.json", true},
      {".vault_items.json.0123abcd.tmp", "vaults.json", false},
      {".a.b.c.ffffffff.tmp", "a.b.c", true},
      {"vault.json.tmp", "", true},
      {"vault.json.tmp", "vault.json", true},
      {"vault.json.tmp", "vault_items.json", false},
      {".vault_items.json.0123ABCD.tmp", "", false},
      {".vault_items.json.0123abc.tmp", "", false},
      {"..0123abcd.tmp", "", false},
      {".0123abcd.tmp", "", false},
      {"x.json.0123abcd.tmp", "", false},
      {".x.json.0123abcd.tmp.part", "", false},
  };
  for (const auto& [name, target, want] : cases) EXPECT_EQ(is_own_temp_name(name, target), want) << name << " / " << target;
}

// Each disk holds 65536 bytes and `big` has 102400, so it can't fit on either. The vault file
// decides whether the save succeeds; a failed mirror or categories file leaves `ok` true and is
// listed in `not_written`.
TEST_F(FileSafety, AFullDiskSaveNamesWhatItCouldNotWrite) {
  SmallDisk mirror_disk(tmp.path() / "cloud", 64 * 1024);
  MOUNT_OR_SKIP(mirror_disk);
  SmallDisk folder_disk(tmp.path() / "usb", 64 * 1024);
  MOUNT_OR_SKIP(folder_disk);
  const std::string big(100 * 1024, 'v');

  // The vault file fits in the data folder; its mirror copy does not fit the cloud disk.
  Reply mirrored = call("save_local_vault_json", "{\"dataJson\":\"" + big + "\",\"mirrorPath\":\"{root}/cloud\"}");
  ASSERT_TRUE(mirrored.ok) << mirrored.error;
  EXPECT_EQ(mirrored.value, (data_dir() / "vault_items.json").string());
  ASSERT_EQ(mirrored.not_written.size(), 1u);
  EXPECT_EQ(mirrored.not_written[0].part, "mirror");
  EXPECT_EQ(mirrored.not_written[0].file, (tmp.path() / "cloud/vault_items.json").string());
  // 28 is ENOSPC on Linux, which shows that the full disk was the cause and not another failure.
  EXPECT_NE(mirrored.not_written[0].error.find("os error 28"), std::string::npos) << mirrored.not_written[0].error;
  EXPECT_EQ(names_in(tmp.path() / "cloud"), std::vector<std::string>{});  // no temporary file either

  // The vault file fits the chosen folder; the categories beside it do not.
  Reply partial = call("save_local_vault_json", "{\"dataJson\":\"E\",\"customPath\":\"{root}/usb/\",\"vaultsJson\":\"" +
                                                    big + "\"}");
  ASSERT_TRUE(partial.ok) << partial.error;
  ASSERT_EQ(partial.not_written.size(), 1u);
  EXPECT_EQ(partial.not_written[0].part, "vaults");
  EXPECT_EQ(partial.not_written[0].file, (tmp.path() / "usb/vaults.json").string());
  EXPECT_EQ(names_in(tmp.path() / "usb"), std::vector<std::string>{"vault_items.json"});

  // What the page receives: the path as before, and the list beside it.
  const Json answer = Json::parse(reply_text(std::move(partial)));
  EXPECT_EQ(answer["value"], (tmp.path() / "usb/vault_items.json").string());
  ASSERT_EQ(answer["notWritten"].size(), 1u);
  EXPECT_EQ(answer["notWritten"][0]["part"], "vaults");
  EXPECT_EQ(answer["notWritten"][0]["file"], (tmp.path() / "usb/vaults.json").string());
  const Json plain = Json::parse(reply_text(call("save_local_vault_json", R"({"dataJson":"E"})")));
  // With everything written the key is absent, not an empty list.
  EXPECT_FALSE(plain.contains("notWritten")) << plain.dump();
}

// The disk is mounted over the program folder before the vault is made, so the data folder lies on
// it. The first vault fits in 98304 bytes; notes of 122880 can't.
TEST_F(FileSafety, AFailedNativeSaveLeavesNoTemporaryCopy) {
  SmallDisk disk(exe_dir, 96 * 1024);
  MOUNT_OR_SKIP(disk);
  ok("vault_create", R"({"password":"correct horse"})");
  const Reply big = call("vault_upsert_item", "{\"item\":{\"id\":\"\",\"notes\":\"" + std::string(120 * 1024, 'n') + "\"}}");
  ASSERT_FALSE(big.ok);
  EXPECT_EQ(big.error.rfind("写入临时文件失败：", 0), 0u) << big.error;
  // The space the failed copy took is free again, so a smaller save fits.
  EXPECT_EQ(names_in(data_dir()), (std::vector<std::string>{"vault.json"}));
  // Locking and unlocking shows that the vault still opens with its password after the failed
  // save.
  ok("vault_lock");
  ok("vault_unlock", R"({"password":"correct horse"})");
  ok("vault_upsert_item", R"({"item":{"title":"small"}})");
}

TEST_F(FileSafety, PathsWithANulByteAreRefused) {
  // The system would stop reading the path at the NUL and write somewhere else.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"load_local_vault_json", R"({"customPath":"{root}/nul\u0000name"})"},
      {"save_local_vault_json", R"({"dataJson":"E","customPath":"{root}/nul\u0000name"})"},
      {"save_local_vault_json", R"({"dataJson":"E","mirrorPath":"{root}/nul\u0000name"})"},
      {"save_vault_configs", R"({"targetDir":"{root}/nul\u0000name"})"},
      {"save_vault_export_file", R"({"filename":"a\u0000b.csv","content":"x"})"},
      {"save_vault_export_file", R"({"filename":"a.csv","content":"x","targetDir":"{root}/nul\u0000name"})"},
      {"inspect_mirror_vault_file", R"({"path":"{root}/nul\u0000name"})"},
      {"sync_custom_folder", R"({"path":"{root}/nul\u0000name","dataJson":"E"})"},
      {"watch_mirror_folder", R"({"path":"{root}/nul\u0000name"})"},
      {"remove_mirror_conflict_copy", R"({"path":"{root}/m","name":"vault_items (1).json\u0000x"})"},
      {"open_local_storage_folder", R"({"customPath":"{root}/nul\u0000name"})"},
      {"open_system_folder", R"({"path":"{root}/nul\u0000name"})"},
      {"pick_sync_folder", R"({"initialDir":"{root}/nul\u0000name"})"},
  };
  // Compared after the loop to show that a refusal leaves no new folder or file behind; the
  // desktop lists below show the same for opening and picking folders.
  const auto before = tree(tmp.path());
  for (const auto& [command, args] : cases) {
    const Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args;
    EXPECT_NE(reply.error.find("路径不能包含空字符 (NUL)"), std::string::npos) << command << ": " << reply.error;
  }
  EXPECT_EQ(tree(tmp.path()), before);
  EXPECT_TRUE(desktop.folders.empty());
  EXPECT_TRUE(desktop.picks.empty());
  // Text that is not a path may hold a NUL, as JSON text may.
  ok("save_local_vault_json", R"({"dataJson":"a\u0000b"})");
  // The length is needed: built from the pointer alone, the string would end at the NUL and be
  // `a`.
  EXPECT_EQ(read_file(data_dir() / "vault_items.json"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tessary::store
