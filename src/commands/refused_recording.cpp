#include "commands/refused_recording.h"

#include "sessions/session_records.h"

namespace corvane {

std::optional<nlohmann::ordered_json> refused_recording_session(const CredentialVault& credentials,
                                                                const SessionServices& sessions) {
  const auto user = credentials.identity().refused_user();
  if (!user || !sessions.monitoring.tracking.load()) return std::nullopt;
  const auto recording = sessions.state->snapshot();
  if (!recording.session_id || recording.user_id != user->id) return std::nullopt;

  nlohmann::ordered_json session;
  // The refused tokens stay in the core: they are of no use to the page, and the commands it
  // still calls prefer the core's own.
  session["access_token"] = "";
  session["refresh_token"] = "";
  session["expires_in"] = 0;
  session["user"] = {{"id", user->id},
                     {"email", user->email},
                     {"full_name", user->full_name},
                     {"role", user->role}};
  session["auth_expired"] = true;
  session["recording"] =
      SessionInfo{*recording.session_id, recording.started_at.value_or(""), recording.hostname}
          .to_json();
  return session;
}

}  // namespace corvane
