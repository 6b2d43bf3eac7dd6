// The command table: every page command with its argument keys and kinds, and
// the table of events the host sends to the page unasked.
// Each group's bodies live with their module; add entries here, nowhere else.
#include <vector>

#include "autofill/autotype.h"
#include "autofill/extension_bridge.h"
#include "lib/dispatcher.h"
#include "lib/host_events.h"
#include "lib/system_commands.h"
#include "lib/window_commands.h"
#include "store/cloud_drives.h"
#include "store/data_files.h"
#include "store/mirror.h"
#include "store/native_vault.h"
#include "totp/totp.h"

namespace tessary {

namespace {
using K = ArgKind;

// A row gives the name the page calls, the accepted arguments and the function that runs. An
// argument is a key and a kind, and may add a check of its own, as accepts_vault_item does for
// "item". The function reads its arguments by the same keys, so key and kind must change together
// with the body: "autoSubmit" is OptionalBool here and is read with optional_bool("autoSubmit") in
// cmd_dispatch_extension_handoff. Keys are camel case, because the page script drops a snake-case
// text argument when its camel-case twin holds the same text.
const std::vector<CommandSpec>& table() {
  // Built on the first call, and only once even when threads arrive together. As a local static it
  // is also ready for a caller that runs during start-up, where the order of globals in different
  // source files is not fixed. An Optional kind leaves the default to the function: a hand-off
  // sent without "autoSubmit" submits, and one without "focusBrowser" brings the browser forward
  // only in "fill_active_tab" mode.
  static const std::vector<CommandSpec> commands = {
      // --- window ---
      {"window_minimize", {}, cmd_window_minimize},
      {"window_toggle_maximize", {}, cmd_window_toggle_maximize},
      {"window_is_maximized", {}, cmd_window_is_maximized},
      {"window_close", {}, cmd_window_close},
      {"show_main_window", {}, cmd_show_main_window},
      // --- data files ---
      {"get_local_storage_info", {}, store::cmd_get_local_storage_info},
      {"load_local_vault_json", {{"customPath", K::OptionalText}}, store::cmd_load_local_vault_json},
      {"save_local_vault_json",
       {{"dataJson", K::OptionalText}, {"jsonData", K::OptionalText}, {"content", K::OptionalText},
        {"customPath", K::OptionalText}, {"mirrorPath", K::OptionalText}, {"vaultsJson", K::OptionalText}},
       store::cmd_save_local_vault_json},
      {"save_vault_configs", {{"vaultsJson", K::OptionalText}, {"targetDir", K::OptionalText}},
       store::cmd_save_vault_configs},
      {"load_identity_presets_json", {}, store::cmd_load_identity_presets_json},
      {"save_identity_presets_json", {{"presetsJson", K::OptionalText}}, store::cmd_save_identity_presets_json},
      {"load_client_session_json", {}, store::cmd_load_client_session_json},
      {"save_client_session_json", {{"sessionJson", K::OptionalText}}, store::cmd_save_client_session_json},
      {"save_vault_export_file",
       {{"filename", K::Text}, {"content", K::Text}, {"targetDir", K::OptionalText}},
       store::cmd_save_vault_export_file},
      // --- cloud drives, mirror, folder picker ---
      {"detect_cloud_drive_dirs", {}, store::cmd_detect_cloud_drive_dirs},
      {"inspect_mirror_vault_file", {{"path", K::Text}}, store::cmd_inspect_mirror_vault_file},
      {"pick_sync_folder", {{"initialDir", K::OptionalText}}, store::cmd_pick_sync_folder},
      {"sync_custom_folder", {{"path", K::Text}, {"dataJson", K::Text}}, store::cmd_sync_custom_folder},
      {"watch_mirror_folder", {{"path", K::OptionalText}}, store::cmd_watch_mirror_folder},
      {"remove_mirror_conflict_copy", {{"path", K::Text}, {"name", K::Text}}, store::cmd_remove_mirror_conflict_copy},
      // --- system integration ---
      {"open_local_storage_folder", {{"customPath", K::OptionalText}}, cmd_open_local_storage_folder},
      {"open_system_folder", {{"path", K::OptionalText}}, cmd_open_system_folder},
      {"open_external_url", {{"url", K::Text}}, cmd_open_external_url},
      {"get_system_download_dir", {}, cmd_get_system_download_dir},
      {"clipboard_write_text", {{"text", K::Text}, {"sensitive", K::OptionalBool}}, cmd_clipboard_write_text},
      {"clipboard_clear_sensitive", {}, cmd_clipboard_clear_sensitive},
      // --- autofill ---
      {"autotype_credentials",
       {{"url", K::OptionalText}, {"username", K::OptionalText}, {"password", K::OptionalText},
        {"sequence", K::OptionalText}, {"delayMs", K::OptionalInteger}, {"skipOpen", K::OptionalBool}},
       autofill::cmd_autotype_credentials},
      {"dispatch_extension_handoff",
       {{"url", K::OptionalText}, {"username", K::OptionalText}, {"password", K::OptionalText},
        {"totp", K::OptionalText}, {"mode", K::OptionalText}, {"autoSubmit", K::OptionalBool},
        {"focusBrowser", K::OptionalBool}},
       autofill::cmd_dispatch_extension_handoff},
      {"get_extension_bridge_status", {}, autofill::cmd_get_extension_bridge_status},
      // --- native vault and one-time codes ---
      {"vault_exists", {}, cmd_vault_exists},
      {"vault_create", {{"password", K::Text}}, cmd_vault_create},
      {"vault_unlock", {{"password", K::Text}}, cmd_vault_unlock},
      {"vault_lock", {}, cmd_vault_lock},
      {"vault_upsert_item", {{"item", K::Item, accepts_vault_item}}, cmd_vault_upsert_item},
      {"vault_delete_item", {{"id", K::Text}}, cmd_vault_delete_item},
      {"generate_totp", {{"secret", K::Text}}, cmd_generate_totp},
  };
  // Must stay a reference to the static: command_table() makes a span of it, and a span over a
  // copy would dangle.
  return commands;
}
}  // namespace

// The events the host may send the page first (lib/host_events.h), with their data.
constexpr EventSpec kEvents[] = {
    {"mirror.changed",
     "{dir, file: text; fileChanged: another program replaced the mirror file; fileSize, modifiedEpochMs: "
     "numbers; conflictCopies: names of conflict copies beside it}"},
    {"download.finished", "{path: where a file the page offered as a download was saved}"},
    {"download.failed", "{path or name: the download, error: why it was not saved}"},
    // The desktop session (platform/session_events.h): the page locks the vault.
    {"session.locked", "{source: text} the screen of the user's session was locked"},
    {"session.sleep", "{source: text} the machine is about to suspend or hibernate"},
};

// The span holds just a pointer and a length. It stays valid until the process winds down because
// the vector is const, so no row can be added later and move the others.
std::span<const CommandSpec> command_table() { return table(); }
// The events sit in a constant array, so there is nothing to build on first use, and the span
// takes its length from the array: a new entry needs no count changed.
std::span<const EventSpec> event_table() { return kEvents; }

}  // namespace tessary
