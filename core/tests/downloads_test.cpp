/*
 * Checks how a download gets its final name and how it travels from a staging folder to that name.
 * The naming tests call download_destination on a temporary folder and compare whole paths. The
 * staging tests play the web engine: create_download_staging makes the folder, write_staged puts a
 * file in it, and finish_staged_download moves that file to a free name and removes the folder.
 * Each test has its own TempDir, so a listing shows just what that test left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "lib/downloads.h"
#include "store/file_io.h"
#include "test_env.h"

namespace tessary {
namespace {

using tessary::testing::TempDir;
namespace fs = std::filesystem;

TEST(DownloadDestinationTest, PlainNameInsideTheFolder) {
  TempDir dir;
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"Tessary_backup_20240506_1305.json", "Tessary_backup_20240506_1305.json"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\card.html", "card.html"},
      {"..", "download"},
      {"", "download"},
      {"  .hidden", "hidden"},
      {"a\nb\tc.csv", "abc.csv"},
      {"紧急恢复卡.html", "紧急恢复卡.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(dir.path(), c.suggested), dir.path() / c.name) << c.suggested;
  }
}

// A name counts as taken once a file bears it, so each result is created before the next call:
// "export.csv" exists, then "export (2).csv", and the third call gets "(3)". Without an extension
// the number goes at the end, as in "download (2)".
TEST(DownloadDestinationTest, TakenNamesGetANumberBeforeTheExtension) {
  TempDir dir;
  const auto first = download_destination(dir.path(), "export.csv");
  std::ofstream(first) << "1";
  const auto second = download_destination(dir.path(), "export.csv");
  EXPECT_EQ(second, dir.path() / "export (2).csv");
  std::ofstream(second) << "2";
  EXPECT_EQ(download_destination(dir.path(), "export.csv"), dir.path() / "export (3).csv");
  std::ofstream(dir.path() / "download") << "x";
  EXPECT_EQ(download_destination(dir.path(), ""), dir.path() / "download (2)");
  // A download still running holds its name before its file exists.
  EXPECT_EQ(download_destination(dir.path(), "card.html", {dir.path() / "card.html"}), dir.path() / "card (2).html");
}

// Permission bits alone. A path that can't be read gives 0, so a missing file fails the comparison
// with 0600 or 0700 instead of passing unnoticed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A download written as the web engine writes it: under a loose umask, into the staging folder.
fs::path write_staged(const fs::path& staging, const std::string& name, const std::string& text) {
  // With 022 a new file gets 0666 less the write bits of others, 0644. The umask belongs to the
  // whole process, so it is put back afterwards.
  const mode_t old = ::umask(022);
  std::ofstream(staging / name) << text;
  ::umask(old);
  return staging / name;
}

// Sorted because directory iteration has no fixed order. Folders are listed too, so a staging
// folder left behind shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadStagingTest, WrittenOwnerOnlyAndMovedWholeToItsName) {
  TempDir dir;
  // Under this umask an ordinary new folder would be 0755, so the 0700 below can't come from the
  // umask.
  const mode_t old = ::umask(022);
  const auto staging = create_download_staging(dir.path());
  ::umask(old);
  EXPECT_EQ(staging.parent_path(), dir.path());
  EXPECT_TRUE(staging.filename().string().starts_with(kDownloadStagingPrefix));
  EXPECT_EQ(mode_of(staging), 0700u) << "others must not reach the file while it is written";

  const auto staged = write_staged(staging, "Tessary_backup.json", "{\"items\":[]}");
  EXPECT_EQ(mode_of(staged), 0644u);
  const auto landed = finish_staged_download(staged, dir.path(), "Tessary_backup.json", {});
  EXPECT_EQ(landed, dir.path() / "Tessary_backup.json");
  EXPECT_EQ(read_all(landed), "{\"items\":[]}");
  EXPECT_EQ(mode_of(landed), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Tessary_backup.json"}) << "the staging folder is gone";
}

TEST(DownloadStagingTest, ANameTakenMeanwhileIsNeverReplaced) {
  TempDir dir;
  const auto staging = create_download_staging(dir.path());
  const auto staged = write_staged(staging, "export.csv", "new");
  std::ofstream(dir.path() / "export.csv") << "someone else's";
  // "export.csv" is taken on disk and "export (2).csv" just by the reserved list, so "(3)" shows
  // that both are consulted at the moment of the move.
  const auto landed = finish_staged_download(staged, dir.path(), "export.csv", {dir.path() / "export (2).csv"});
  EXPECT_EQ(landed, dir.path() / "export (3).csv");
  EXPECT_EQ(read_all(dir.path() / "export.csv"), "someone else's");
  EXPECT_EQ(read_all(landed), "new");
}

TEST(DownloadStagingTest, AFailedMoveLeavesNoStagingFolder) {
  TempDir dir;
  const auto staging = create_download_staging(dir.path());
  // The engine wrote nothing (cancelled): nothing lands and nothing is left.
  EXPECT_THROW(finish_staged_download(staging / "card.html", dir.path(), "card.html", {}), std::system_error);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(DownloadStagingTest, LeftoversOfACrashAreSweptOnlyOnceStale) {
  TempDir dir;
  const auto old_one = create_download_staging(dir.path());
  write_staged(old_one, "half.json", "{\"ite");
  const auto recent = create_download_staging(dir.path());
  // One minute past the limit, so the age is clearly over it.
  const auto past = std::chrono::system_clock::now() - store::kStaleTempAge - std::chrono::minutes(1);
  struct utimbuf times {};
  times.actime = times.modtime = std::chrono::system_clock::to_time_t(past);
  // Set after half.json was written, since adding a file to a folder renews the folder's
  // modification time.
  ASSERT_EQ(::utime(old_one.c_str(), &times), 0);
  // Folders of other names are not ours, however old.
  fs::create_directory(dir.path() / ".tessary-download-keep-me");
  ASSERT_EQ(::utime((dir.path() / ".tessary-download-keep-me").c_str(), &times), 0);

  // Creating a staging folder is what sweeps the old ones; the earlier calls found none that was
  // stale.
  const auto fresh = create_download_staging(dir.path());
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(recent)) << "a download still running elsewhere keeps its folder";
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(dir.path() / ".tessary-download-keep-me"));
}

}  // namespace
}  // namespace tessary
