#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "util/stop_signal.h"

namespace corvane {

// The backend's open work session of a user on a workstation.
struct OpenSession {
  std::string id;
  std::string started_at;
};

struct RecoveryError {
  // "Recovery query error: …", "Recovery query HTTP {status}", "Recovery read error: …" or
  // "Recovery parse error: …".
  std::string message;
  // No response, or a status that says the backend is unreachable or overloaded.
  bool unreachable = false;
};

// Looks up the user's latest open session on `hostname`; nothing when there is none.
std::expected<std::optional<OpenSession>, RecoveryError> find_open_session(
    const BackendConfig& backend, std::string_view access_token, std::string_view user_id,
    std::string_view hostname, const StopSignal* cancel);

}  // namespace corvane
