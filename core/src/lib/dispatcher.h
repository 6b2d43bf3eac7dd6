#pragma once
// One dispatcher for every page command: the command table declares each
// command's argument keys and kinds; arguments are converted before a body runs.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/host_events.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/folder_watch.h"
#include "platform/input.h"
#include "platform/window.h"

namespace tessary {

enum class ArgKind {
  Text,             // required string
  OptionalText,     // string, or absent when missing or null
  OptionalBool,     // boolean, or absent
  OptionalInteger,  // non-negative integer, or absent
  Item,             // required record accepted by ArgSpec::accepts
  Path,             // required string naming a file or folder: no NUL byte
  OptionalPath,     // the same, or absent when missing or null
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // Extra check for records (the native vault item); nullptr accepts any object.
  bool (*accepts)(const Json&) = nullptr;
};

// Converted arguments of one call. Only declared keys are present.
class Args {
 public:
  explicit Args(Json values) : values_(std::move(values)) {}
  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  // The text without a copy, or nullptr when absent; for arguments of many megabytes.
  const std::string* find_text(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::optional<std::uint64_t> optional_integer(std::string_view key) const;
  const Json& item(std::string_view key) const;

 private:
  Json values_;
};

// A command's own failure; what() is the text the page receives.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file a command could not write although the command as a whole succeeded
// (a best-effort copy). The answer lists it, so the page can tell the user.
struct NotWritten {
  std::string part;  // what the file is: "vaults" (the categories), "mirror" (the mirror copy)
  std::string file;  // its path as text
  std::string error;
};

// What a command body may reach besides its arguments.
struct HostContext {
  platform::WindowControl& window;
  platform::Desktop& desktop;
  platform::Clipboard& clipboard;
  // Where host events go, and the folder watch; a host without them emits nothing.
  EventSink* events = nullptr;
  platform::FolderWatcher* folder_watcher = nullptr;
  platform::InputSystem* input = nullptr;  // keystrokes into other windows; none in hosts that cannot type
  // Set by the dispatcher for the call being run; use report_not_written().
  std::vector<NotWritten>* not_written = nullptr;
};

void report_not_written(HostContext& host, NotWritten failure);

using CommandBody = Json (*)(const Args&, HostContext&);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandBody body;
};

struct Reply {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
  std::vector<NotWritten> not_written{};  // when ok: the best-effort parts that failed
};

// The text a bridge answers the page with: {"ok":true,"value":…} (plus
// "notWritten":[{part, file, error}] when something was left unwritten) or
// {"ok":false,"error":…}. Takes the reply's value.
std::string reply_text(Reply&& reply);

// The full command table (declared in commands.cpp).
std::span<const CommandSpec> command_table();

// Runs one page call. Never throws. The overloads taking Json&& move the argument
// values instead of copying them (a saved vault is several megabytes of text).
Reply dispatch(std::string_view name, const Json& args, HostContext& host);
Reply dispatch(std::string_view name, Json&& args, HostContext& host);
Reply dispatch(std::span<const CommandSpec> table, std::string_view name, const Json& args, HostContext& host);
Reply dispatch(std::span<const CommandSpec> table, std::string_view name, Json&& args, HostContext& host);

}  // namespace tessary
