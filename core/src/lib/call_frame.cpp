#include "lib/call_frame.h"

#include "store/file_io.h"

namespace tessary {

// Arguments shorter than this travel inside the JSON: framing them gains nothing.
// A byte argument (a Blob or a Uint8Array of UTF-8 text, such as a file a worker
// made) always travels after the head, so the page never reads it back as a string.
// The host reads only camel-case keys, so a snake-case twin holding the very same
// text (a save sends the vault under both names) is left behind.
const char* const kCallFrameScript = R"JS(
const splitCall = (() => {
  const RAW_ARG_MIN = 65536;
  const camel = (key) => key.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const isBytes = (value) => (typeof Blob === 'function' && value instanceof Blob) || value instanceof Uint8Array;
  return (message) => {
    const args = message.args;
    if (!args || typeof args !== 'object' || Array.isArray(args)) return {call: message, raw: null};
    const lean = {};
    let raw = null;
    for (const [key, value] of Object.entries(args)) {
      const twin = camel(key);
      const text = typeof value === 'string' ? value.length > 0 : isBytes(value);
      if (twin !== key && text && args[twin] === value) continue;
      lean[key] = value;
      if (isBytes(value)) {
        if (raw !== null && isBytes(lean[raw])) throw 'one byte argument (Blob or Uint8Array) per call';
        raw = key;
      } else if (typeof value === 'string' && value.length >= RAW_ARG_MIN && (raw === null || (!isBytes(lean[raw]) && value.length > lean[raw].length))) {
        raw = key;
      }
    }
    if (raw === null) return {call: {...message, args: lean}, raw: null};
    const value = lean[raw];
    delete lean[raw];
    return {call: {...message, args: lean, rawArg: raw}, raw: value};
  };
})();
// An answer's value with what the host could not write ({part, file, error}
// records); a failure is thrown as the host's error text.
const hostReply = (reply) => {
  if (!reply || !reply.ok) throw (reply && typeof reply.error === 'string') ? reply.error : 'host unavailable';
  return {value: reply.value, notWritten: Array.isArray(reply.notWritten) ? reply.notWritten : []};
};
)JS";

Json parse_framed_call(std::string text) {
  // JSON text never holds a raw newline outside whitespace, so a framed head ends at the first one.
  if (const auto newline = text.find('\n'); newline != std::string::npos) {
    Json head = Json::parse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(newline), nullptr, false);
    const auto raw = head.is_object() ? head.find("rawArg") : head.end();
    if (head.is_object() && raw != head.end() && raw->is_string()) {
      const std::string key = raw->get<std::string>();
      head.erase(raw);
      Json& args = head["args"];
      if (args.is_null()) args = Json::object();
      if (!args.is_object()) return Json(Json::value_t::discarded);
      // Text like any other argument: the JSON parser checks the others.
      if (!store::valid_utf8(std::string_view(text).substr(newline + 1))) return Json(Json::value_t::discarded);
      text.erase(0, newline + 1);
      args[key] = std::move(text);
      return head;
    }
  }
  return Json::parse(text, nullptr, false);
}

}  // namespace tessary
