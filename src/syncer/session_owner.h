#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "backend/http_client.h"
#include "syncer/session_recovery.h"

namespace corvane {

// Whose session `session_id` is, as the backend answers the holder of `access_token`: the user id,
// or nothing when the backend shows no such session to them (someone else's, or gone).
std::expected<std::optional<std::string>, RecoveryError> read_session_owner(
    const BackendConfig& backend, const HttpClient& client, std::string_view access_token,
    std::string_view session_id);

}  // namespace corvane
