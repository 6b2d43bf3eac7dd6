#pragma once
// The vault sync protocol under /api/v1/vault/: accounts, tokens, profile and the
// encrypted backup with its compare-and-swap store.
#include <cstdint>

#include "api.h"

namespace tessary::server::vault_api {

Response health(App& app, const Request& request, std::int64_t account_id);
Response register_account(App& app, const Request& request, std::int64_t account_id);
Response login(App& app, const Request& request, std::int64_t account_id);
Response get_profile(App& app, const Request& request, std::int64_t account_id);
Response save_profile(App& app, const Request& request, std::int64_t account_id);
Response change_password(App& app, const Request& request, std::int64_t account_id);
Response get_backup(App& app, const Request& request, std::int64_t account_id);
Response store_backup(App& app, const Request& request, std::int64_t account_id);

// The account a bearer token belongs to, 0 when the token is unknown or expired.
std::int64_t account_of_token(App& app, std::string_view token);

}  // namespace tessary::server::vault_api
