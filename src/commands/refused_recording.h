#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "credentials/credential_vault.h"
#include "sessions/session_services.h"

namespace corvane {

// The employee whose sign-in was refused (refresh token and stored password both gone) while the
// core goes on recording their session, as a session object without tokens:
//   {"access_token":"","refresh_token":"","expires_in":0,
//    "user":{"id","email","full_name","role"},"auth_expired":true,
//    "recording":{"session_id","started_at","computer_hostname"}}
// A page built after the refusal shows that recording in its expired look rather than the
// sign-in screen. Absent when no refusal is known or nothing is recorded for that employee.
std::optional<nlohmann::ordered_json> refused_recording_session(const CredentialVault& credentials,
                                                                const SessionServices& sessions);

}  // namespace corvane
