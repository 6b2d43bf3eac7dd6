/*
 * Looks a command up by name, checks its JSON arguments against the kinds the command declares,
 * and runs its body on a fresh object holding just those arguments. An unknown name, a rejected
 * argument or a std::exception from the body comes back as a Reply with ok false. While a body
 * runs, the host context points at a list local to that call; report_not_written fills it, and a
 * successful Reply carries it out. reply_text then turns the Reply into the JSON text for the
 * page.
 */
#include "lib/dispatcher.h"

#include <algorithm>
#include <utility>

namespace tessary {

// Throws when the key is absent, so it suits the required kinds, whose presence and type
// convert_args has already checked. The reference points into this Args and lives no longer than
// it does.
const std::string& Args::text(std::string_view key) const {
  return values_.at(std::string(key)).get_ref<const std::string&>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer leads into values_, so it is valid only while this Args lives.
const std::string* Args::find_text(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<bool> Args::optional_bool(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->get<bool>();
}

// Conversion has already refused negative numbers, so reading a signed value as unsigned cannot
// wrap here.
std::optional<std::uint64_t> Args::optional_integer(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const Json& Args::item(std::string_view key) const { return values_.at(std::string(key)); }

namespace {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Converts the declared arguments; returns an error text for the first failing one.
// With movable set (it is raw), accepted values are moved out of it.
std::optional<std::string> convert_args(const CommandSpec& spec, const Json& raw, Json* movable, Json& out) {
  out = Json::object();
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    const ArgSpec& arg = spec.args[i];
    const std::string key(arg.key);
    const Json* value = nullptr;
    // Arguments that are not an object count as empty: a command with only optional keys still
    // runs, while a required key is reported missing.
    if (raw.is_object()) {
      auto it = raw.find(key);
      if (it != raw.end() && !it->is_null()) value = &*it;
    }
    const bool required = arg.kind == ArgKind::Text || arg.kind == ArgKind::Item || arg.kind == ArgKind::Path;
    if (!value) {
      if (required) return argument_error(spec.name, key, "command " + std::string(spec.name) + " missing required key " + key);
      continue;
    }
    switch (arg.kind) {
      case ArgKind::Text:
      case ArgKind::OptionalText:
        if (!value->is_string()) return argument_error(spec.name, key, "invalid type: expected a string");
        break;
      case ArgKind::Path:
      case ArgKind::OptionalPath:
        if (!value->is_string()) return argument_error(spec.name, key, "invalid type: expected a string");
        // The system would read the path only up to the NUL and write somewhere else.
        if (value->get_ref<const std::string&>().find('\0') != std::string::npos)
          return argument_error(spec.name, key, "路径不能包含空字符 (NUL)");
        break;
      case ArgKind::OptionalBool:
        if (!value->is_boolean()) return argument_error(spec.name, key, "invalid type: expected a boolean");
        break;
      case ArgKind::OptionalInteger:
        // A JSON integer may be stored signed or unsigned, so a signed one passes if it is not
        // negative: a stored int 5 is accepted, -1 and 5.0 are not.
        if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0))
          return argument_error(spec.name, key, "invalid type: expected a non-negative integer");
        break;
      case ArgKind::Item:
        if (!value->is_object() || (arg.accepts && !arg.accepts(*value)))
          return argument_error(spec.name, key, "invalid type: expected a vault item record");
        break;
    }
    // A key declared twice is read again later, so only its last reading may take it.
    const bool last_reading = std::none_of(spec.args.begin() + static_cast<std::ptrdiff_t>(i) + 1, spec.args.end(),
                                           [&](const ArgSpec& later) { return later.key == arg.key; });
    if (movable && last_reading) {
      // raw and *movable are the same object, so the value leaves the caller's arguments at once.
      // If a later argument is refused, those moved before it are already gone from there.
      out[key] = std::move((*movable)[key]);
    } else {
      out[key] = *value;
    }
  }
  return std::nullopt;
}

Reply run(std::span<const CommandSpec> table, std::string_view name, const Json& args, Json* movable, HostContext& host) {
  // The first entry with a matching name wins; a later duplicate is never reached.
  for (const CommandSpec& spec : table) {
    if (spec.name != name) continue;
    Json converted;
    if (auto error = convert_args(spec, args, movable, converted)) return Reply{false, nullptr, *error};
    std::vector<NotWritten> not_written;
    // The previous pointer is kept so that a dispatch made from inside a command body gives the
    // outer call its own list back.
    std::vector<NotWritten>* const outer = std::exchange(host.not_written, &not_written);
    try {
      Json value = spec.body(Args(std::move(converted)), host);
      // Restored on success and in the handler alike, because not_written is a local and the host
      // would otherwise keep a pointer to a dead list.
      host.not_written = outer;
      return Reply{true, std::move(value), {}, std::move(not_written)};
    } catch (const std::exception& e) {
      host.not_written = outer;
      return Reply{false, nullptr, e.what(), {}};
    }
  }
  return Reply{false, nullptr, "command " + std::string(name) + " not found"};
}

}  // namespace

void report_not_written(HostContext& host, NotWritten failure) {
  // Outside a running command there may be no list, and the failure is then dropped.
  if (host.not_written) host.not_written->push_back(std::move(failure));
}

std::string reply_text(Reply&& reply) {
  Json answer = Json::object();
  answer["ok"] = reply.ok;
  if (!reply.ok) {
    answer["error"] = reply.error;
  } else {
    answer["value"] = std::move(reply.value);
    if (!reply.not_written.empty()) {
      Json& list = answer["notWritten"] = Json::array();
      for (const NotWritten& failure : reply.not_written)
        list.push_back(Json{{"part", failure.part}, {"file", failure.file}, {"error", failure.error}});
    }
  }
  // Text that is not valid UTF-8, such as a file name or a system message, would make a strict
  // dump throw; the replace handler puts U+FFFD in its place.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply dispatch(std::span<const CommandSpec> table, std::string_view name, const Json& args, HostContext& host) {
  return run(table, name, args, nullptr, host);
}

Reply dispatch(std::span<const CommandSpec> table, std::string_view name, Json&& args, HostContext& host) {
  // args goes in twice: as the const view that is checked and as the object values are moved out
  // of.
  return run(table, name, args, &args, host);
}

Reply dispatch(std::string_view name, const Json& args, HostContext& host) {
  return dispatch(command_table(), name, args, host);
}

Reply dispatch(std::string_view name, Json&& args, HostContext& host) {
  return dispatch(command_table(), name, std::move(args), host);
}

}  // namespace tessary
