/*
 * Checks how a suggested download name becomes a path directly inside the chosen folder, and how a
 * number is added when that name is taken.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "lib/downloads.h"
#include "test_env.h"

namespace tessary {
namespace {

using tessary::testing::TempDir;

// Both `/` and `\` end a path part, so `C:\Users\x\card.html` keeps just `card.html`. When nothing
// usable is left, as with `..`, the name is `download`.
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

// Each result is written to disk before the next call, because an existing file makes its name
// taken. Numbers start at 2.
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

}  // namespace
}  // namespace tessary
