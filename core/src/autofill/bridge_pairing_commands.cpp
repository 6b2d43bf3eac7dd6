/*
 * Runs the list, confirm and remove requests for browser pairings; each body first points the
 * pairing store at its file in the data folder, so none relies on an earlier call having done so.
 */
#include "autofill/bridge_pairing.h"
#include "store/data_dir.h"

namespace tessary::autofill {

namespace {

void use_data_folder() { use_pairings_file(store::data_file_path(kPairingsFile)); }

}  // namespace

Json cmd_list_browser_pairings(const Args&, HostContext&) {
  use_data_folder();
  return list_pairings();
}

Json cmd_confirm_browser_pairing(const Args& args, HostContext&) {
  use_data_folder();
  confirm_pairing(args.text("id"), args.optional_bool("accept").value_or(true));
  return true;
}

Json cmd_remove_browser_pairing(const Args& args, HostContext&) {
  use_data_folder();
  return remove_pairing(args.text("id"));
}

}  // namespace tessary::autofill
