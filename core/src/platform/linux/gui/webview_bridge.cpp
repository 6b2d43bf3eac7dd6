/*
 * Carries calls from the embedded page to the host and the answers back. The injected script
 * frames a call as the key's line, a line of JSON and, where there is one, a long text argument.
 * on_message strips the key, parses the frame and runs one call at a time through
 * handle_bridge_message, which stores an upload part, dispatches a command or runs a window
 * function. These steps share the Bridge object, so it has to stay alive while the signals
 * connected here can fire. install_bridge makes the key and the script, and bind_web_view has to
 * name the view before calls are accepted.
 */
#include "platform/linux/gui/webview_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <openssl/crypto.h>

#include "lib/call_frame.h"
#include "lib/random_token.h"
#include "platform/linux/gui/asset_scheme.h"
#include "platform/linux/gui/gobject_ref.h"

namespace tessary::gui {

// The key is spliced in as a JSON string, so a quote or backslash in it stays inside the literal,
// and software_paint as a bare true or false. Texts of PART_CHARS (1,048,576) or more go in parts:
// 2,500,000 characters make two full parts and one of 402,848. The do-while loops send one part
// even for an empty Blob, so the upload exists when its call names it. In post, the reply of an
// uploaded call is not awaited before `uploading` is cleared: waiting calls go out once that call
// is posted, not once it is answered.
std::string bridge_script(const std::string& key, bool software_paint) {
  // Rejections carry the host's error text itself, as the page expects.
  return std::string(R"JS((() => {
  if (window.tessaryHost) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessary;
  if (!handler) return;
  const key = )JS") + Json(key).dump() + ";" + kCallFrameScript + R"JS(
  // The answer arrives as JSON text: parsed here, records keep their member order.
  const send = async (text) => {
    const reply = await handler.postMessage(key + '\n' + text);
    return hostReply(typeof reply === 'string' ? JSON.parse(reply) : reply);
  };
  // A long argument crosses in parts, one message each, so no one message holds the
  // page's thread for long; the host joins them for the call that names the upload.
  const PART_CHARS = 1 << 20;
  let uploads = 0;
  const upload = async (raw) => {
    const id = ++uploads;
    let seq = 0;
    const part = (text) => send(JSON.stringify({kind: 'part', upload: id, seq: seq++, rawArg: 'text'}) + '\n' + text);
    let at = 0;
    if (typeof raw === 'string') {
      do {
        let end = Math.min(raw.length, at + PART_CHARS);
        // Never between the two halves of a surrogate pair.
        if (end < raw.length && (raw.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--;
        await part(raw.slice(at, end));
        at = end;
      } while (at < raw.length);
    } else {
      // UTF-8 bytes (a Blob, or a Uint8Array read in place), decoded part by part (a
      // character cut at a part's end waits for the next).
      const inPlace = raw instanceof Uint8Array;
      const size = inPlace ? raw.byteLength : raw.size;
      const decoder = new TextDecoder();
      do {
        const end = Math.min(size, at + PART_CHARS);
        const bytes = inPlace ? raw.subarray(at, end) : await raw.slice(at, end).arrayBuffer();
        await part(decoder.decode(bytes, {stream: end < size}));
        at = end;
      } while (at < size);
    }
    return id;
  };
  // Calls reach the host in the order the page makes them: one made during an upload
  // waits until the upload's own call has been sent.
  let uploading = null;
  const post = async (message) => {
    while (uploading) await uploading;
    const {call, raw} = splitCall(message);
    if (raw === null) return send(JSON.stringify(call));
    if (typeof raw === 'string' && raw.length < PART_CHARS) return send(JSON.stringify(call) + '\n' + raw);
    let sent;
    const current = new Promise((resolve) => { sent = resolve; });
    uploading = current;
    let reply;
    try {
      reply = send(JSON.stringify({...call, upload: await upload(raw)}));
    } finally {
      if (uploading === current) uploading = null;
      sent();
    }
    return reply;
  };
  const op = (name) => (arg) => post({kind: 'window', op: name, arg: arg ?? null}).then((r) => r.value);
  const call = (cmd, args) => post({kind: 'invoke', cmd: String(cmd), args: args ?? {}});
  Object.defineProperty(window, 'tessaryHost', {
    value: Object.freeze({
      invoke: (cmd, args) => call(cmd, args).then((r) => r.value),
      invokeReply: call,
      window: Object.freeze({startDragging: op('startDragging'), minimize: op('minimize'),
        toggleMaximize: op('toggleMaximize'), isMaximized: op('isMaximized'), close: op('close'),
        setBackgroundColor: op('setBackgroundColor'), print: op('print')}),
      softwarePaint: )JS" + std::string(software_paint ? "true" : "false") + R"JS(,
    }),
    enumerable: true,
  });
})();)JS";
}

// The size test comes before text[key.size()] is read, so the index stays in range. With the key
// "k1", "k1\n{}" gives "{}", while "k1" alone and "k12\n{}" give nothing. An empty key refuses
// every text, so nothing is accepted before install_bridge has set one.
std::optional<std::string> strip_bridge_key(std::string_view text, std::string_view key) {
  if (key.empty() || text.size() <= key.size() || !text.starts_with(key) || text[key.size()] != '\n') return std::nullopt;
  return std::string(text.substr(key.size() + 1));
}

namespace {

// Four operations go through dispatch, so that the page's window object and the window commands
// share one implementation. The others have no command here and act on the window control
// directly.
Reply window_function(const std::string& op, const Json& arg, HostContext& host, GtkWindowControl& window) {
  // The shell's window functions mean the same as the window commands.
  if (op == "minimize") return dispatch("window_minimize", Json::object(), host);
  if (op == "toggleMaximize") return dispatch("window_toggle_maximize", Json::object(), host);
  if (op == "isMaximized") return dispatch("window_is_maximized", Json::object(), host);
  if (op == "close") return dispatch("window_close", Json::object(), host);
  // An exception from the window control becomes a failed reply with its text, which the page sees
  // as a rejection, and does not unwind into the signal handler that led here.
  try {
    if (op == "startDragging") {
      window.start_dragging();
      return Reply{true, nullptr, {}};
    }
    if (op == "setBackgroundColor") {
      if (!arg.is_string()) return Reply{false, nullptr, "setBackgroundColor needs a colour text"};
      window.set_background(arg.get<std::string>());
      return Reply{true, nullptr, {}};
    }
    // The result of print() travels as the reply's value, unlike the two operations above, which
    // answer null.
    if (op == "print") return Reply{true, window.print(), {}};
  } catch (const std::exception& e) {
    return Reply{false, nullptr, e.what()};
  }
  return Reply{false, nullptr, "unknown window function: " + op};
}

// False for a destroyed or unbound view, for a view that has no address yet, and for an address in
// which asset_path_of finds no asset path.
bool from_our_page(WebKitWebView* web_view) {
  const char* uri = web_view ? webkit_web_view_get_uri(web_view) : nullptr;
  return uri && !asset_path_of(uri).empty();
}

void answer(JSCContext* context, WebKitScriptMessageReply* reply, Reply result) {
  // As text: a value converted here crosses to the page with its members reordered.
  const std::string json = reply_text(std::move(result));
  // The string is made in the context the message came from. The GRef gives up our reference once
  // the reply has been sent.
  GRef<JSCValue> reply_value(jsc_value_new_string(context, json.c_str()));
  webkit_script_message_reply_return_value(reply, reply_value.get());
}

// The address is checked when the message runs, not when it arrives. A call that waited in the
// queue while the page navigated away, or while the view was destroyed, is therefore refused too.
Reply run_message(Bridge& bridge, Json message) {
  // A page navigated away from the embedded one gets no commands.
  if (!from_our_page(bridge.web_view)) return Reply{false, nullptr, "host unavailable"};
  return handle_bridge_message(std::move(message), *bridge.host, *bridge.window, bridge.uploads);
}

// Can be entered again while it is still on the stack: a command that waits in a nested main loop
// lets WebKit deliver the next message here. The inner call only queues, and the outer one does
// the work. If B and C arrive while A shows a folder chooser, A is answered first, then B, then C.
// Returning TRUE tells WebKit that the reply is taken care of, now or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  // Our script sends the key's line and then the framed call; anything else (a
  // plug-in frame's message, an object) is refused as a malformed call.
  const GChars text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::optional<std::string> call = text ? strip_bridge_key(text.get(), bridge.key) : std::nullopt;
  // The call may carry vault contents; GLib's copy is not freed through the wiping heap.
  if (text) OPENSSL_cleanse(text.get(), std::strlen(text.get()));
  // A message without the key becomes a null Json, which is not an object and so ends as a failed
  // reply. It still takes its turn in the queue, and the page's promise is settled.
  Json message = call ? parse_framed_call(std::move(*call)) : Json();
  JSCContext* context = jsc_value_get_context(value);
  if (bridge.busy) {
    // Commands run one at a time, in the order the page sent them.
    bridge.pending.push_back(PendingMessage{std::move(message), JSC_CONTEXT(g_object_ref(context)),
                                            webkit_script_message_reply_ref(reply)});
    return TRUE;
  }
  // Set before the command runs, because the command itself may bring the next message in.
  bridge.busy = true;
  answer(context, reply, run_message(bridge, std::move(message)));
  while (!bridge.pending.empty()) {
    // Taken off the queue before it runs. Messages that arrive during this command are appended
    // behind the rest, and the same loop reaches them in order.
    PendingMessage next = std::move(bridge.pending.front());
    bridge.pending.pop_front();
    answer(next.context, next.reply, run_message(bridge, std::move(next.message)));
    webkit_script_message_reply_unref(next.reply);
    g_object_unref(next.context);
  }
  // Cleared only when the queue is empty. Earlier, a new message could run ahead of those still
  // waiting.
  bridge.busy = false;
  return TRUE;
}

// The body of an async function, run in the page. Its long text is a little over 70,000
// characters, below PART_CHARS, so it tests a single framed message and not the upload parts; its
// first line looks like a call's JSON, to show that the framing is not misled. The event listener
// is added before the conflict copy is saved, or the event could be missed. The sha256 field
// should read ba7816bf, the first four bytes of the digest of "abc". storedBefore is read before
// the new value is written, so it shows what an earlier run left.
constexpr const char* kProbeBody = R"JS(
const host = window.tessaryHost;
const result = {bridge: !!host, secureContext: window.isSecureContext};
if (!host) return JSON.stringify(result);
result.maximized = await host.invoke('window_is_maximized');
try { result.storageInfo = await host.invoke('get_local_storage_info'); }
catch (e) { result.storageInfoError = String(e); }
try { await host.invoke('no_such_command_for_probe'); result.unknownRejected = false; }
catch (e) { result.unknownRejected = typeof e === 'string' && e.length > 0; }
try {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
  result.sha256 = Array.from(new Uint8Array(digest).slice(0, 4), b => b.toString(16).padStart(2, '0')).join('');
} catch (e) { result.sha256 = 'error: ' + String(e); }
// A vault-sized text crosses verbatim (after the call's JSON) and comes back the same.
const long = `{"rawArg":"x"}\n"引号" \\ ${'密'.repeat(70000)}\n`;
try {
  await host.invoke('save_local_vault_json', {dataJson: long, data_json: long, customPath: null});
  result.longRoundTrip = (await host.invoke('load_local_vault_json', {})) === long;
} catch (e) { result.longRoundTrip = 'error: ' + String(e); }
// A host event reaches the page as a DOM event: the mirror watch reports a
// conflict copy another program put beside the mirror file.
try {
  const dir = result.storageInfo.data_dir + '/probe-mirror';
  await host.invoke('save_local_vault_json', {dataJson: '{}', mirrorPath: dir});
  const arrived = new Promise((resolve) => {
    window.addEventListener('tessary-host-event', (e) => resolve(e.detail));
    setTimeout(() => resolve('no event'), 15000);
  });
  result.watching = (await host.invoke('watch_mirror_folder', {path: dir})).watching;
  await host.invoke('save_vault_export_file', {filename: 'vault_items (1).json', content: '{}', targetDir: dir});
  result.hostEvent = await arrived;
  await host.invoke('watch_mirror_folder', {path: ''});
} catch (e) { result.hostEvent = 'error: ' + String(e); }
result.windowIsMaximized = await host.window.isMaximized();
await host.window.setBackgroundColor('#F1F5F9');
try { await host.window.setBackgroundColor('no-such-colour'); result.badColourRejected = false; }
catch (e) { result.badColourRejected = typeof e === 'string' && e.length > 0; }
result.missingAssetStatus = await fetch('no-such-asset.js').then((r) => r.status, (e) => 'error: ' + String(e));
result.styleSheetType = await fetch('tailwind_compiled.css').then((r) => r.headers.get('content-type'), (e) => 'error: ' + String(e));
const key = 'tessary_smoke_probe';
result.storedBefore = localStorage.getItem(key);
result.storedNow = String(Date.now());
localStorage.setItem(key, result.storedNow);
result.indexedDB = await new Promise((resolve) => {
  const open = indexedDB.open('tessary_smoke_probe', 1);
  open.onsuccess = () => { open.result.close(); resolve(true); };
  open.onerror = () => resolve(String(open.error));
});
// Leave the window up long enough for a screenshot, then close it the page's way.
setTimeout(() => host.invoke('window_close'), 10000);
return JSON.stringify(result);
)JS";

// The probe returns finished JSON text, which is printed as it is. An engine error is plain text,
// so Json(...).dump() quotes and escapes it to keep the line parseable.
void on_probe_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  GRef<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (!value) {
    std::printf("smoke-probe: {\"error\":%s}\n", Json(error ? error->message : "no result").dump().c_str());
  } else {
    const GChars text(jsc_value_to_string(value.get()));
    std::printf("smoke-probe: %s\n", text ? text.get() : "null");
  }
  // Output to a pipe or a file is buffered in blocks. Without the flush, a reader would not see
  // the line while the window is still open.
  std::fflush(stdout);
}

// The signal fires for each stage of a load, and only the finished stage starts the probe. The
// handler then disconnects itself, so a later navigation or reload does not start it a second
// time.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  // The -1 says that the body ends at its NUL. The null world name selects the page's own script
  // world, the one in which window.tessaryHost is defined.
  webkit_web_view_call_async_javascript_function(web_view, kProbeBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_probe_done, nullptr);
}

}  // namespace

// Checks the shape of a message before acting on it: members are looked up and their types tested
// before they are read, and a mismatch is answered with "malformed call".
Reply handle_bridge_message(Json message, HostContext& host, GtkWindowControl& window, UploadParts& uploads) {
  if (!message.is_object()) return Reply{false, nullptr, "malformed call"};
  const std::string kind = message.value("kind", "");
  if (kind == "part") {
    const auto id = message.find("upload");
    const auto seq = message.find("seq");
    const auto args = message.find("args");
    if (id == message.end() || !id->is_number_integer() || seq == message.end() || !seq->is_number_integer() ||
        args == message.end() || !args->is_object() || !args->contains("text") || !(*args)["text"].is_string()) {
      return Reply{false, nullptr, "malformed call"};
    }
    // add can refuse a part. The page then gets a rejection, which ends its upload loop before the
    // call that would name the upload is sent.
    if (!uploads.add(id->get<std::int64_t>(), seq->get<std::int64_t>(), (*args)["text"].get_ref<const std::string&>())) {
      return Reply{false, nullptr, "malformed call"};
    }
    // The empty answer is the page's sign to go on: its upload loop awaits each part before it
    // sends the next, so one upload has at most one part under way.
    return Reply{true, nullptr, {}};
  }
  if (kind == "invoke") {
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return Reply{false, nullptr, "malformed call"};
    const std::string name = cmd->get<std::string>();
    const auto args = message.find("args");
    // Moved, not copied: a saved vault is megabytes of text.
    Json arguments = args != message.end() && args->is_object() ? std::move(*args) : Json::object();
    // A long argument sent ahead in parts.
    if (const auto id = message.find("upload"); id != message.end()) {
      // The text joined from the parts becomes an ordinary argument. A call with rawArg "dataJson"
      // and upload 3 takes the text of upload 3 and stores it as arguments["dataJson"], so the
      // command cannot tell how it travelled. Moving args out above emptied only that member, so
      // upload and rawArg can still be read.
      const auto key = message.find("rawArg");
      if (!id->is_number_integer() || key == message.end() || !key->is_string()) return Reply{false, nullptr, "malformed call"};
      std::optional<std::string> text = uploads.take(id->get<std::int64_t>());
      // Without its text the call is refused, so that the command does not run with an argument
      // missing.
      if (!text) return Reply{false, nullptr, "malformed call"};
      arguments[key->get<std::string>()] = std::move(*text);
    }
    return dispatch(name, std::move(arguments), host);
  }
  if (kind == "window") {
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return Reply{false, nullptr, "malformed call"};
    // A missing arg is passed on as null, which setBackgroundColor refuses and the other
    // operations ignore.
    return window_function(op->get<std::string>(), message.value("arg", Json()), host, window);
  }
  return Reply{false, nullptr, "malformed call"};
}

// Clearing the pointer on "destroy" keeps from_our_page off a dead view. This matters when the
// window closes while a command waits or calls are queued: those still to run are then refused.
void bind_web_view(Bridge& bridge, WebKitWebView* web_view) {
  bridge.web_view = web_view;
  g_signal_connect(web_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Bridge*>(data)->web_view = nullptr;
                   }), &bridge);
}

void install_bridge(WebKitUserContentManager* manager, Bridge& bridge) {
  const std::string allowed = std::string(kAssetOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // Set before the script is built, because the script carries the key as a literal. A second
  // install would make a new key, and scripts already running with the old one would be refused.
  bridge.key = random_token();
  const std::string source = bridge_script(bridge.key, bridge.software_paint);
  // Document start puts the bridge in place before the page's own scripts run. The top-frame
  // setting and the allow list keep the script, and so the key, out of sub-frames and pages of
  // other origins.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference to the script, so ours can go.
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening. The detail after "::" has to match kBridgeHandler and the name the script looks up
  // under messageHandlers.
  g_signal_connect(manager, "script-message-with-reply-received::tessary", G_CALLBACK(on_message), &bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, nullptr);
}

// Has to be called before the page finishes loading, or the event it waits for has passed. Only
// the exact value "1" arms it; "true" or an empty value does not.
void arm_smoke_probe(WebKitWebView* web_view) {
  const char* flag = std::getenv("TESSARY_SMOKE_PROBE");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace tessary::gui
