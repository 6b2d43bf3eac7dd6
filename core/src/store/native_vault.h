#pragma once
// The native vault commands: a master-password-protected item list in the data
// folder's "vault.json", open in one process-wide session while unlocked.
#include <functional>

#include "lib/dispatcher.h"

namespace tessary {

Json cmd_vault_exists(const Args&, HostContext&);
Json cmd_vault_create(const Args& args, HostContext&);
Json cmd_vault_unlock(const Args& args, HostContext&);
Json cmd_vault_lock(const Args&, HostContext&);
Json cmd_vault_upsert_item(const Args& args, HostContext&);
Json cmd_vault_delete_item(const Args& args, HostContext&);

// Validator for the `item` argument of vault_upsert_item.
bool accepts_vault_item(const Json& value);

namespace store {
// Runs work while holding the session lock. A CommandError passes through and
// leaves the lock usable; any other exception poisons it for good, after which
// every command that needs the lock answers "poisoned lock: another task failed inside".
void with_vault_session_lock(const std::function<void()>& work);
}  // namespace store

}  // namespace tessary
