#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "commands/command_table.h"
#include "credentials/credential_vault.h"
#include "monitoring/monitor_loops.h"
#include "sessions/session_services.h"
#include "sessions/work_sessions.h"
#include "token_manager/auth_services.h"

namespace corvane {

// What the session commands call: the work sessions, signing out, and the last delivery.
struct SessionCommandServices {
  SessionServices sessions;
  AuthServices auth;
  // Delivers the signed-in employee's rows now, within the last-delivery bound; the number of
  // their rows still waiting.
  std::function<std::int64_t()> deliver_now;
};

// Ends the recording (closing its session) when one is still held, delivers the employee's
// queued rows within the last-delivery bound while their token can, then signs out. Answers
// {"records_waiting": n}: their rows that could not be sent now, queued for their next sign-in
// on this workstation.
CommandResult end_recording_and_logout(const SessionCommandServices& services,
                                       std::string_view access_token);

// The session the core holds now, as current_session answers it; when there is none because the
// employee's sign-in was refused while their session is still recorded, that recording as
// refused_recording_session answers it; else null.
CommandResult current_session_or_refused_recording(const SessionCommandServices& services);

// get_active_session, start_monitoring, stop_monitoring, the no-op send_heartbeat, and "logout"
// and "current_session" as end_recording_and_logout and current_session_or_refused_recording
// (in place of the sign-in commands' own).
void register_session_commands(CommandTable& table, const SessionCommandServices& services,
                               const MonitorPeriods& periods = {});

}  // namespace corvane
