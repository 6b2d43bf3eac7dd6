/*
 * Checks how a mirror folder is watched, inspected and tidied, mostly by sending commands through
 * dispatch and reading the replies. The fixture passes its own watcher and event sink into each
 * call: the watch command leaves a handler in the watcher, the test fires it with file names, and
 * any event lands in the sink. What is on disk at the moment of firing therefore decides the
 * outcome. The last test leaves the commands aside and runs the real Linux watcher on a GLib main
 * loop.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/linux/folder_watch_linux.h"
#include "store/file_io.h"
#include "store/mirror.h"
#include "test_env.h"

namespace tessary::store {
namespace {

using namespace tessary::testing;

TEST(ConflictCopyNames, WhatCloudClientsLeaveBesideTheFile) {
  const struct {
    const char* name;
    bool copy;
  } cases[] = {
      {"vault_items (conflicted copy 2024-05-06).json", true},   // Dropbox
      {"vault_items (Alice's conflicted copy).json", true},
      {"vault_items.sync-conflict-20240506-101112-ABCDEFG.json", true},  // Syncthing
      {"vault_items (1).json", true},                             // numbered
      {"vault_items(12).json", true},
      {"vault_items（2）.json", true},                             // full-width parentheses
      {"vault_items-冲突-20240506.json", true},
      {"vault_items_冲突副本.json", true},
      {"vault_items - Copy.json", true},
      {"vault_items-DESKTOP-7F3K2.json", true},                   // machine name appended
      {"VAULT_ITEMS (3).JSON", true},
      {"vault_items.json", false},                                // the file itself
      {".vault_items.json.1a2b3c4d.tmp", false},                  // our temporary file
      {"vault_items (1).json.tmp", false},
      {"vault_items (1234).json", false},
      {"vault_items notes.json", false},
      {"vault_items-with space.json", false},
      {"vaults.json", false},
      {"other (conflicted copy).json", false},
      {"vault_items (conflicted copy).txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_conflict_copy_name(c.name, "vault_items.json"), c.copy) << c.name;
  // The stem comes from the second argument, so a file that is itself called copy.json still has
  // recognisable numbered copies.
  EXPECT_TRUE(is_conflict_copy_name("copy (1).json", "copy.json"));
}

// A watcher the test fires by hand, and a sink that keeps what it gets.
class ManualWatcher final : public platform::FolderWatcher {
 public:
  // Nothing on disk is observed here; a second call simply replaces the folder and handler of the
  // first.
  void watch(const fs::path& dir, OnChange on_change) override {
    watched = dir;
    handler = std::move(on_change);
  }
  // Clearing both lets a test read an empty watched path as "no watch is active", and makes a
  // later fire fail its assertion.
  void stop() override {
    watched.clear();
    handler = nullptr;
  }
  // The names are passed on as given and need not exist on disk. A failed ASSERT leaves only this
  // function, so the calling test carries on.
  void fire(std::set<std::string> names) {
    ASSERT_TRUE(handler);
    handler(names);
  }
  fs::path watched;
  OnChange handler;
};

class KeptEvents final : public EventSink {
 public:
  void deliver(const Json& event) override { events.push_back(event); }
  std::vector<Json> events;
};

class MirrorTest : public StoreTest {
 protected:
  // The context lives for one call only, while the watch outlasts it. Events fired later reach the
  // test because the sink and watcher are fixture members.
  Reply host_call(std::string_view name, const Json& args) {
    HostContext host{window, desktop, clipboard, &events, &watcher};
    return dispatch(name, args, host);
  }
  // Runs while the watcher and sink still exist, since members are destroyed only after TearDown.
  void TearDown() override { host_call("watch_mirror_folder", Json::object()); }

  ManualWatcher watcher;
  KeptEvents events;
};

TEST_F(MirrorTest, WatchReportsOtherWritersButNotOurOwnMirrorWrite) {
  const fs::path mirror = tmp.path() / "Cloud" / "Sync";
  // Not there yet: nothing is created, nothing watched.
  Reply reply = host_call("watch_mirror_folder", {{"path", mirror.string()}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["watching"], false);
  EXPECT_FALSE(fs::exists(mirror));

  // This save creates the missing mirror folder, which is why the same watch request succeeds
  // next.
  ASSERT_TRUE(host_call("save_local_vault_json", {{"dataJson", "ONE"}, {"mirrorPath", mirror.string()}}).ok);
  // The trailing space must be trimmed: the watcher is expected to receive the plain path.
  reply = host_call("watch_mirror_folder", {{"path", mirror.string() + " "}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["watching"], true);
  EXPECT_EQ(watcher.watched, mirror);

  // Our own save: the change is ours, nothing is reported.
  ASSERT_TRUE(host_call("save_local_vault_json", {{"dataJson", "TWO"}, {"mirrorPath", mirror.string()}}).ok);
  // Both the vault file and a temporary name are reported, yet the content on disk is what the
  // save just wrote, so no event may follow.
  watcher.fire({"vault_items.json", ".vault_items.json.0badf00d.tmp"});
  EXPECT_TRUE(events.events.empty());

  // Another machine's copy arrives through the cloud client.
  ASSERT_FALSE(write_file_replacing(mirror / "vault_items.json", "THREE-FROM-ELSEWHERE"));
  // The file was replaced without going through the save command, so the same name that was silent
  // before now has to produce an event.
  watcher.fire({"vault_items.json"});
  ASSERT_EQ(events.events.size(), 1u);
  const Json& event = events.events[0];
  EXPECT_EQ(event["event"], "mirror.changed");
  EXPECT_EQ(event["data"]["fileChanged"], true);
  EXPECT_EQ(event["data"]["file"], (mirror / "vault_items.json").string());
  // THREE-FROM-ELSEWHERE is 20 bytes long.
  EXPECT_EQ(event["data"]["fileSize"], 20);
  EXPECT_EQ(event["data"]["conflictCopies"], Json::array());

  // Unrelated files in the folder say nothing.
  write_file(mirror / "notes.txt", "x");
  watcher.fire({"notes.txt"});
  EXPECT_EQ(events.events.size(), 1u);

  // A conflict copy appears: reported with the file unchanged.
  write_file(mirror / "vault_items (conflicted copy).json", "C");
  watcher.fire({"vault_items (conflicted copy).json"});
  ASSERT_EQ(events.events.size(), 2u);
  // The previous report already covered the replaced vault file, so it counts as unchanged now and
  // only the copy is news.
  EXPECT_EQ(events.events[1]["data"]["fileChanged"], false);
  EXPECT_EQ(events.events[1]["data"]["conflictCopies"], Json::array({"vault_items (conflicted copy).json"}));

  // Stopping ends the reports.
  ASSERT_TRUE(host_call("watch_mirror_folder", {{"path", ""}}).ok);
  // An empty path is the request to stop, and it succeeds as a command.
  EXPECT_TRUE(watcher.watched.empty());
}

TEST_F(MirrorTest, OnlyConflictCopiesCanBeRemoved) {
  const fs::path mirror = tmp.path() / "Cloud";
  write_file(mirror / "vault_items.json", "MAIN");
  write_file(mirror / "vault_items (1).json", "COPY");
  write_file(mirror / "vaults.json", "CATS");

  const Reply inspected = host_call("inspect_mirror_vault_file", {{"path", mirror.string()}});
  ASSERT_TRUE(inspected.ok);
  EXPECT_EQ(inspected.value["conflictCopies"], Json::array({"vault_items (1).json"}));

  // In turn: the vault file itself, another file of the mirror, a path that leads back to the real
  // copy through the parent folder, and a well-formed copy name with no file behind it.
  for (const char* name : {"vault_items.json", "vaults.json", "../Cloud/vault_items (1).json", "vault_items (2).json"}) {
    const Reply refused = host_call("remove_mirror_conflict_copy", {{"path", mirror.string()}, {"name", name}});
    EXPECT_FALSE(refused.ok) << name;
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // detail after it open.
    EXPECT_EQ(refused.error.rfind("删除冲突副本失败: ", 0), 0u) << refused.error;
  }
  EXPECT_EQ(tree(mirror).size(), 3u);

  const Reply removed = host_call("remove_mirror_conflict_copy", {{"path", mirror.string()}, {"name", "vault_items (1).json"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(tree(mirror), (Files{{"vault_items.json", "MAIN"}, {"vaults.json", "CATS"}}));
}

// Two quick writes to one file must end in a single report, not one for each step.
TEST(LinuxFolderWatcher, ReportsAReplacedFileOnceItSettles) {
  TempDir dir;
  platform::LinuxFolderWatcher watcher(50);
  std::vector<std::set<std::string>> reports;
  watcher.watch(dir.path(), [&](const std::set<std::string>& names) { reports.push_back(names); });
  write_file(dir.path() / "vault_items.json", "A");
  ASSERT_FALSE(write_file_replacing(dir.path() / "vault_items.json", "B"));
  bool timed_out = false;
  // The loop below blocks in the main context, so this timer is what wakes it and ends the wait if
  // no report arrives.
  const guint timeout = g_timeout_add_seconds(10, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &timed_out);
  while (reports.empty() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // Once fired, the timer has removed itself, and its id must not be removed a second time.
  if (!timed_out) g_source_remove(timeout);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].count("vault_items.json"));
  // The callback writes to reports, which is declared after the watcher and so destroyed before
  // it; the watch has to end first.
  watcher.stop();
}

}  // namespace
}  // namespace tessary::store
