#pragma once
// The page's route to the host: window.tessaryHost, carried by one script
// message handler with reply. Commands run synchronously on the main thread.
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/upload_parts.h"
#include "platform/linux/gui/gtk_window.h"

namespace tessary::gui {

inline constexpr const char* kBridgeHandler = "tessary";

// A message that arrived while another command was still running (a command
// that waits, such as the folder chooser, spins a nested main loop).
struct PendingMessage {
  Json message;
  JSCContext* context;  // owned reference
  WebKitScriptMessageReply* reply;  // owned reference
};

struct Bridge {
  WebKitWebView* web_view = nullptr;
  HostContext* host = nullptr;
  GtkWindowControl* window = nullptr;
  bool busy = false;
  std::deque<PendingMessage> pending;
  // The engine shows the message handler to every frame of the page, plug-in
  // frames included; only the script injected into the page's own top frame
  // knows this key, and messages without it are refused.
  std::string key;
  // Long arguments arriving in parts ahead of their call.
  UploadParts uploads{UploadParts::kMaxBytes};
  // The page is told, so it can leave out effects that are slow to paint without a GPU.
  bool software_paint = false;
};

// The document-start script that defines window.tessaryHost; its calls carry `key`,
// and `softwarePaint` tells the page that frames are painted without a GPU.
std::string bridge_script(const std::string& key, bool software_paint = false);

// The message text with the key's line removed, or nothing when it does not start with it.
std::optional<std::string> strip_bridge_key(std::string_view text, std::string_view key);

// One page message: {kind:'invoke', cmd, args} (with "upload" and "rawArg" when an
// argument was sent ahead in parts), {kind:'part', upload, seq, args:{text}} or
// {kind:'window', op, arg}.
Reply handle_bridge_message(Json message, HostContext& host, GtkWindowControl& window, UploadParts& uploads);

// The view whose address decides whether messages come from our page.
void bind_web_view(Bridge& bridge, WebKitWebView* web_view);

// Adds the script and the handler; the bridge must outlive the manager's use.
void install_bridge(WebKitUserContentManager* manager, Bridge& bridge);

// Under TESSARY_SMOKE_PROBE=1: once the page has loaded, drives a round trip
// through the bridge, prints "smoke-probe: <json>" and then closes the window.
void arm_smoke_probe(WebKitWebView* web_view);

}  // namespace tessary::gui
