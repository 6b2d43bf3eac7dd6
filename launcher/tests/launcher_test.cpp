// The launcher's run against scratch folders, with small shell-script cores
// that report what they were started with.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <set>

#include "content_hash.h"
#include "embedded.h"
#include "install_files.h"
#include "launch.h"
#include "menu_entry.h"
#include "start_failure.h"
#include "store/data_dir.h"
#include "test_env.h"

namespace tessary::launcher {
namespace {

using tessary::testing::read_file;
using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;
using tessary::testing::write_file;

// The span borrows the string's memory, so the string must outlive it and stay unmodified.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A core that writes its working folder, the two variables and its arguments
// to $TESSARY_TEST_OUT; `tag` makes builds differ.
std::string reporting_core(const std::string& tag) {
  // The tag sits in a shell comment: it changes the bytes, and so the hash and file name, but not
  // what the script does. "${NAME-unset}" prints "unset" only for a missing variable; an empty one
  // prints as empty.
  return "#!/bin/sh\n# build " + tag +
         "\n{ printf 'cwd=%s\\n' \"$(pwd)\"\n"
         "  printf 'exe_dir=%s\\n' \"${QUINTEL_EXE_DIR-unset}\"\n"
         "  printf 'launcher=%s\\n' \"${QUINTEL_LAUNCHER_EXE-unset}\"\n"
         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
         "} > \"$TESSARY_TEST_OUT\"\n";
}

// Tells whether a file was touched: a rename over it brings another inode, a write in place
// another modification time. For a folder, the time moves when an entry is added, removed or
// renamed.
struct FileId {
  ino_t inode;
  timespec modified;
  bool operator==(const FileId& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileId file_id(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits, so
  // a comparison with 0700 also rules those out. stat follows links, so a link reports its
  // target's mode.
  return info.st_mode & 07777;
}

// The pid of a process that has ended (and been reaped).
long ended_pid() {
  pid_t pid = -1;
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
  // Until it is waited for, an ended child remains as a zombie and still holds its pid.
  waitpid(pid, nullptr, 0);
  return pid;
}

// Gives each test its own launcher folder, data folder and report file. A test picks a core with
// use_core, starts it with run, and then reads the report or the install folder.
class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name would expose a path that gets split somewhere on its way to the core.
    launcher_dir = tmp.path() / "portable folder";
    fs::create_directories(launcher_dir);
    data_home = tmp.path() / "data";
    report = tmp.path() / "report.txt";
    env.set("TESSARY_TEST_OUT", report.string());
    // A decoy value: seeing it in a report means the variable was inherited, seeing the launcher
    // folder means the launch replaced it.
    env.set(store::kExeDirVariable, "/somewhere/else");
    env.unset(store::kLauncherExeVariable);
    use_core(reporting_core("one"));
  }

  void use_core(const std::string& script) {
    // The script is copied before the span is taken, because core.bytes points into core_text.
    // Changing core_text by any other route would leave the payload's view or hash out of step.
    core_text = script;
    core = Payload{bytes_of(core_text), content_hash(bytes_of(core_text))};
  }

  fs::path bin() const { return install_dir(data_home); }
  // Follows the current core's hash, so after use_core with another script this names a different
  // file.
  fs::path standard_core() const { return bin() / core_file_name(TESSARY_VERSION, core.hash); }

  // Runs the launcher logic and waits for the started core to finish its report.
  LaunchResult run(std::vector<std::string> arguments = {}, long pid = 4242, bool launcher_known = true) {
    // Without this, a report left by an earlier run could pass for the output of a core that never
    // ran.
    fs::remove(report);
    LaunchRequest request;
    // Otherwise the request keeps its default path, which stands for a launcher that could not
    // find itself.
    if (launcher_known) request.launcher_path = launcher_dir / "Tessary";
    request.data_home = data_home;
    request.version = TESSARY_VERSION;
    request.core = core;
    request.arguments = std::move(arguments);
    request.pid = pid;
    LaunchResult result = install_and_start(request);
    // A failed start leaves no child to wait for. After a successful one, the wait also guarantees
    // that the script has finished writing before the report is read.
    if (result.start_error == 0) {
      int status = -1;
      EXPECT_EQ(waitpid(result.core_pid, &status, 0), result.core_pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "core status " << status;
    }
    return result;
  }

  std::vector<std::string> report_lines() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(report));
    // One line per argument, so an empty argument still shows as "arg=". The final newline adds no
    // extra element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::set<std::string> bin_names() {
    std::set<std::string> names;
    // Lists hidden files and folders too, but does not descend. A comparison with an exact set
    // therefore also catches leftover temporary files.
    for (const auto& entry : fs::directory_iterator(bin())) names.insert(entry.path().filename().string());
    return names;
  }

  TempDir tmp;
  ScopedEnv env;
  fs::path launcher_dir, data_home, report;
  std::string core_text;
  Payload core{};
};

TEST_F(LauncherRun, FirstRunInstallsTheCoreAndStartsItFromTheLauncherFolder) {
  // The arguments cover an option, an embedded space, an empty string and non-ASCII text; each
  // must arrive as one unchanged argument.
  const auto result = run({"--flag", "two words", "", "密码"});
  ASSERT_EQ(result.start_error, 0);
  EXPECT_EQ(result.core_file, standard_core());
  EXPECT_EQ(read_file(standard_core()), core_text);
  EXPECT_EQ(mode_of(standard_core()), 0700u);
  EXPECT_EQ(mode_of(bin()), 0700u);
  EXPECT_TRUE(fs::is_directory(launcher_dir / "Tessary-data"));
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                "cwd=" + launcher_dir.string(),
                                "exe_dir=" + launcher_dir.string(),
                                "launcher=" + (launcher_dir / "Tessary").string(),
                                "arg=--flag",
                                "arg=two words",
                                "arg=",
                                "arg=密码",
                            }));
  // Only the core may remain, with no temporary file from the installation beside it.
  EXPECT_EQ(bin_names(), std::set<std::string>{standard_core().filename().string()});
}

TEST_F(LauncherRun, UnknownLauncherPathStartsInTheInstallFolderWithTheInheritedVariables) {
  // With no launcher folder to use, the core starts in the install folder and both variables pass
  // through as SetUp left them: one set to the decoy, one missing.
  ASSERT_EQ(run({}, 4242, false).start_error, 0);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{"cwd=" + bin().string(), "exe_dir=/somewhere/else",
                                                      "launcher=unset"}));
  EXPECT_FALSE(fs::exists(launcher_dir / "Tessary-data"));
}

TEST_F(LauncherRun, UnchangedSecondRunWritesNothing) {
  ASSERT_EQ(run().start_error, 0);
  const FileId before = file_id(standard_core());
  // The folder is compared as well, since a temporary file created and deleted again would leave
  // the core untouched but change the folder's time.
  const FileId bin_before = file_id(bin());
  // Another pid, as a second launcher process would have; it must not lead to a new copy.
  ASSERT_EQ(run({}, 4343).start_error, 0);
  EXPECT_TRUE(file_id(standard_core()) == before);
  EXPECT_TRUE(file_id(bin()) == bin_before) << "the install folder changed";
  EXPECT_FALSE(report_lines().empty());
}

TEST_F(LauncherRun, DamagedCoreIsRewritten) {
  // Each case pairs a label for the failure output with a function that spoils an installed core.
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& core, const std::string& good);
  };
  const Damage cases[] = {
      {"same size, one byte changed",
       [](const fs::path& core, const std::string& good) {
         // Flipping one bit in the middle keeps the length, so only a look at the content can
         // reveal the damage.
         std::string bad = good;
         bad[bad.size() / 2] ^= 0x20;
         write_file(core, bad);
       }},
      {"truncated", [](const fs::path& core, const std::string& good) { write_file(core, good.substr(0, 10)); }},
      {"execute permission lost", [](const fs::path& core, const std::string&) { fs::permissions(core, fs::perms::owner_read | fs::perms::owner_write); }},
      {"open to other users", [](const fs::path& core, const std::string&) { fs::permissions(core, fs::perms::all); }},
      {"a link to another file",
       [](const fs::path& core, const std::string& good) {
         // The target holds the right bytes, so comparing content through the link would find
         // nothing wrong.
         write_file(core.parent_path() / "elsewhere", good);
         fs::remove(core);
         fs::create_symlink(core.parent_path() / "elsewhere", core);
       }},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    // Each case starts from a good install, whatever the previous one left behind; the second run
    // has to repair the damage.
    ASSERT_EQ(run().start_error, 0);
    damage.apply(standard_core(), core_text);
    ASSERT_EQ(run().start_error, 0);
    // Needs its own check, because reading the file and its mode both follow a link.
    EXPECT_FALSE(fs::is_symlink(standard_core()));
    EXPECT_EQ(read_file(standard_core()), core_text);
    EXPECT_EQ(mode_of(standard_core()), 0700u);
    EXPECT_FALSE(report_lines().empty());
  }
}

TEST_F(LauncherRun, OtherBuildsAreRemovedAndUnrelatedFilesStay) {
  ASSERT_EQ(run().start_error, 0);
  // The number before ".tmp" is the pid of the writer. This one has ended, so its file is a
  // leftover to delete; the next name carries the test's own pid, whose writer is still alive, so
  // that file must stay.
  const std::string dead_temp = ".Tessary_core_v2.5.17_00000001." + std::to_string(ended_pid()) + ".tmp";
  const std::string live_temp = ".Tessary_core_v2.5.18_00000002." + std::to_string(getpid()) + ".tmp";
  for (const std::string name : {"Tessary_core_v2.5.17_deadbeef", "quintel_core_old.exe", "Tessary_core_v2.5.18_0badf00d_77",
                                 "notes.txt", "tessary_core_lowercase", dead_temp.c_str(), live_temp.c_str()})
    write_file(bin() / name, "x");
  // Shares the prefix of old cores but is a folder with content, and must survive the cleanup.
  fs::create_directories(bin() / "Tessary_core_folder" / "inside");

  // From here on standard_core() names the second build. The first build's file becomes one more
  // old core, and its absence from the final set shows that it was removed.
  use_core(reporting_core("two"));
  ASSERT_EQ(run().start_error, 0);
  EXPECT_EQ(bin_names(), (std::set<std::string>{standard_core().filename().string(), "notes.txt",
                                                "tessary_core_lowercase", live_temp, "Tessary_core_folder"}));
  EXPECT_EQ(read_file(standard_core()), core_text);
}

TEST_F(LauncherRun, CoreThatCannotBeReplacedIsWrittenUnderAProcessSpecificName) {
  // A folder in the core's place: no file can be renamed over it.
  fs::create_directories(standard_core() / "blocker");
  const auto first = run({}, 5001);
  ASSERT_EQ(first.start_error, 0);
  // The fallback is the standard name followed by "_" and the pid given to run, here "_5001".
  EXPECT_EQ(first.core_file, fs::path(standard_core().string() + "_5001"));
  EXPECT_EQ(read_file(first.core_file), core_text);
  EXPECT_EQ(mode_of(first.core_file), 0700u);
  EXPECT_FALSE(report_lines().empty());

  // The next launcher writes its own copy and clears out this one.
  const auto second = run({}, 5002);
  ASSERT_EQ(second.start_error, 0);
  EXPECT_EQ(second.core_file, fs::path(standard_core().string() + "_5002"));
  // The blocking folder still holds the standard name, so the second run falls back too; of the
  // two copies only its own is left.
  EXPECT_EQ(bin_names(), (std::set<std::string>{standard_core().filename().string(),
                                                second.core_file.filename().string()}));
}

TEST_F(LauncherRun, CoreFileInUseByARunningProgramIsReplacedWithoutDisturbingIt) {
  // An executable that is running cannot be written in place (ETXTBSY).
  fs::create_directories(bin());
  // A real program under the core's name: its content does not match the payload, which forces a
  // replacement while it runs. copy_file keeps the execute permission needed to start it.
  fs::copy_file("/bin/sleep", standard_core());
  pid_t running = -1;
  // posix_spawn takes arguments as non-const char pointers, hence the modifiable string and array.
  std::string core_path = standard_core().string();
  char seconds[] = "30";
  char* argv[] = {core_path.data(), seconds, nullptr};
  ASSERT_EQ(posix_spawn(&running, core_path.c_str(), nullptr, nullptr, argv, environ), 0);

  const auto result = run();
  EXPECT_EQ(result.start_error, 0);
  EXPECT_EQ(result.core_file, standard_core());
  EXPECT_EQ(read_file(standard_core()), core_text);
  EXPECT_FALSE(report_lines().empty());
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // ended. Replacing the name leaves the old inode in place for the process that executes it.
  EXPECT_EQ(waitpid(running, nullptr, WNOHANG), 0) << "the running copy was disturbed";
  kill(running, SIGTERM);
  waitpid(running, nullptr, 0);
}

TEST_F(LauncherRun, InstallFolderThatCannotBeCreatedGivesTheStartFailureMessage) {
  // A regular file where a parent folder is needed makes creating anything below it fail with
  // ENOTDIR.
  write_file(data_home, "a file where the data folder should be");
  const auto result = run();
  EXPECT_EQ(result.start_error, ENOTDIR);
  // The intended path is reported even though nothing could be written there.
  EXPECT_EQ(result.core_file, standard_core());

  ScopedEnv locale;
  // start_failure_text takes its locale from the environment, where LC_ALL overrides the other
  // locale variables. "C" fixes the wording of strerror for the comparison.
  locale.set("LC_ALL", "C");
  EXPECT_EQ(start_failure_text(result.start_error),
            "无法启动 Quintel 核心进程: Not a directory\n请确认系统环境或重新下载完整安装包。");
  // The call above changed the locale of the whole process, so it is set back for the tests that
  // follow.
  std::setlocale(LC_ALL, "C");
}

TEST(ContentHash, KnownValues) {
  // Pins the function's results, because core file names are built from them. The lengths 0, 1, 8,
  // 9 and 21 fall below, on and past multiples of 8 bytes.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"", 0xaf63bd4c8601b7dfULL},
      {"a", 0x082f4307b4e8c4d7ULL},
      {"12345678", 0x5850fdc9cc9a2bf2ULL},
      {"123456789", 0x96d6e7e69a9f4182ULL},
      {"Tessary core payload!", 0x46098cbb70eb65e0ULL},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(content_hash(bytes_of(text)), expected) << '"' << text << '"';
}

TEST(ContentHash, FileReadInPiecesMatchesTheWholeHash) {
  // Longer than one read piece and not a multiple of 8 bytes.
  std::string big(1000003, '\0');
  // Because 131 is odd, any 256 consecutive bytes contain each byte value once, so the hash sees
  // high and low values alike. The length leaves 3 bytes after 125000 groups of 8.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) & 255);
  TempDir tmp;
  write_file(tmp.path() / "big", big);
  const int fd = open((tmp.path() / "big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_content_hash(fd, big.size()), std::optional<std::uint64_t>(0x6910c6185723fcbeULL));
  // Asking for one byte more than the file holds must yield no hash, not the hash of what could be
  // read.
  EXPECT_EQ(file_content_hash(fd, big.size() + 1), std::nullopt) << "a shorter file than expected";
  close(fd);
}

TEST(EmbeddedFiles, CorePayloadIsTheProgramUnderItsBuildTimeHash) {
  const Payload core = core_payload();
  // Makes sure that the four bytes compared next exist.
  ASSERT_GT(core.bytes.size(), 4u);
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the \x
  // escape.
  EXPECT_EQ(std::memcmp(core.bytes.data(), "\x7f" "ELF", 4), 0);
  // Recomputes the hash from the embedded bytes, so a stored value that belongs to other content
  // fails here.
  EXPECT_EQ(content_hash(core.bytes), core.hash);
}

TEST(EmbeddedFiles, MenuFilesAreTheEntryTemplateAndEveryIcon) {
  std::set<std::string> paths;
  for (const auto& file : menu_files()) {
    paths.insert(std::string(file.relative_path));
    EXPECT_FALSE(file.bytes.empty()) << file.relative_path;
  }
  // Checks for membership instead of an exact set, so further icon sizes can be added without
  // touching this test.
  EXPECT_TRUE(paths.contains("applications/com.orvane.quintel.desktop"));
  EXPECT_TRUE(paths.contains("icons/hicolor/scalable/apps/com.orvane.quintel.svg"));
  EXPECT_TRUE(paths.contains("icons/hicolor/48x48/apps/com.orvane.quintel.png"));
}

TEST(InstallFiles, NamesAndFolders) {
  // The name carries only the low 32 bits of the hash as eight hex digits: 0x1234567890abcdef
  // gives "90abcdef", and 0xabc is padded to "00000abc".
  EXPECT_EQ(core_file_name("2.5.18", 0x1234567890abcdefULL), "Tessary_core_v2.5.18_90abcdef");
  EXPECT_EQ(core_file_name("2.5.18", 0xabcULL), "Tessary_core_v2.5.18_00000abc");
  EXPECT_EQ(process_core_file_name("2.5.18", 0xabcULL, 4242), "Tessary_core_v2.5.18_00000abc_4242");

  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // An absolute first value wins. A relative or empty one falls back to the home folder, and when
  // that is missing or relative too, the result is ".".
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, "."},
      {nullptr, "relative-home", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_home(c.xdg, c.home), fs::path(c.expected)) << c.expected;
  EXPECT_EQ(install_dir("/x/data"), fs::path("/x/data/Quintel/bin"));
}

// What a desktop does with Exec: GLib's key-file unescaping, then shell-style splitting.
std::vector<std::string> exec_argv_as_glib_reads_it(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  // An entry that fails to load or parse gives an empty list, which no expected command line
  // equals.
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** parsed = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &parsed, nullptr))
      for (gchar** part = parsed; *part; ++part) argv.emplace_back(*part);
    // Both free functions accept null, so this also covers a missing Exec key or a failed split.
    g_strfreev(parsed);
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

TEST(MenuEntry, ExecNamesTheLauncherWhateverItsPath) {
  const std::string entry_template = "[Desktop Entry]\nType=Application\nName=T\nExec=@EXEC@\nTryExec=@TRY_EXEC@\n";
  // Between them the paths hold a space, each character that quoting must escape, a single quote,
  // a percent sign and non-ASCII text.
  for (const std::string path : {"/opt/tessary/Tessary", "/home/u/My Apps/Tessary", "/tmp/a$HOME`x`\"q\"'s\\b/T",
                                 "/tmp/100%/Tessary", "/tmp/密码本/Tessary"}) {
    const auto entry = menu_entry_for(entry_template, path);
    ASSERT_TRUE(entry) << path;
    // Field codes are expanded before the split; a literal "%" is written "%%".
    std::string exec_field_codes_expanded = *entry;
    // Turns "/tmp/100%%/Tessary" back into "/tmp/100%/Tessary". The search restarts from the
    // beginning each time, so this suits paths without two percent signs in a row.
    for (std::size_t at; (at = exec_field_codes_expanded.find("%%")) != std::string::npos;)
      exec_field_codes_expanded.replace(at, 2, "%");
    // Expecting exactly one element shows that neither the space nor the quotes split the path.
    EXPECT_EQ(exec_argv_as_glib_reads_it(exec_field_codes_expanded), std::vector<std::string>{path});
    // TryExec is read from the entry as written, without the field code step, because its percent
    // sign is not doubled.
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, entry->data(), entry->size(), G_KEY_FILE_NONE, nullptr));
    gchar* try_exec = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
    EXPECT_STREQ(try_exec, path.c_str());
    g_free(try_exec);
    g_key_file_free(file);
  }
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  EXPECT_FALSE(menu_entry_for(entry_template, "/tmp/line\nbreak/T"));
  // 0xff cannot begin a UTF-8 sequence, so this path is refused as well.
  EXPECT_FALSE(menu_entry_for(entry_template, "/tmp/\xff\xfe/T"));
}

TEST(MenuEntry, RegisteringWritesTheFilesOnceAndFollowsAMovedLauncher) {
  TempDir tmp;
  // The first byte is not valid UTF-8 on its own, which shows that icons are copied as raw bytes;
  // the UTF-8 rule applies to the launcher path only.
  const std::string icon = "\x89PNG fake";
  const std::string entry_template = "[Desktop Entry]\nExec=@EXEC@\n";
  // The entries borrow from the two strings above, which must live through all three calls. The
  // template has no "@TRY_EXEC@", and filling it in simply finds nothing to replace there.
  const DataFile files[] = {
      {"applications/com.orvane.quintel.desktop", bytes_of(entry_template)},
      {"icons/hicolor/48x48/apps/com.orvane.quintel.png", bytes_of(icon)},
  };
  const fs::path entry = tmp.path() / "applications" / "com.orvane.quintel.desktop";
  const fs::path icon_file = tmp.path() / "icons/hicolor/48x48/apps/com.orvane.quintel.png";

  register_menu_entry(tmp.path(), "/first/Tessary", files, 1);
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=\"/first/Tessary\"\n");
  EXPECT_EQ(read_file(icon_file), icon);
  const FileId entry_before = file_id(entry), icon_before = file_id(icon_file);

  // Same path under another pid: the filled-in entry is identical to the one on disk, so neither
  // file is written again.
  register_menu_entry(tmp.path(), "/first/Tessary", files, 2);
  EXPECT_TRUE(file_id(entry) == entry_before);
  EXPECT_TRUE(file_id(icon_file) == icon_before);

  // A new path changes only the entry's content, so the entry is rewritten and the icon keeps its
  // inode and time.
  register_menu_entry(tmp.path(), "/moved/Tessary", files, 3);
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=\"/moved/Tessary\"\n");
  EXPECT_TRUE(file_id(icon_file) == icon_before);
}

}  // namespace
}  // namespace tessary::launcher
