#pragma once

#include <string_view>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "monitoring/monitor_loops.h"

namespace corvane {

// The session open on the backend for this user and workstation, attached and recorded; null when
// there is none. A session already held is answered without a lookup.
CommandResult get_active_session(AppState& app, std::string_view access_token,
                                 std::string_view user_id, const MonitorPeriods& periods = {});
// Like get_active_session, but closes sessions left open by an earlier run and creates a new one
// when none is open.
CommandResult start_monitoring(AppState& app, std::string_view access_token,
                               std::string_view user_id, const MonitorPeriods& periods = {});
// Ends monitoring; closes the session being recorded. Always null unless the close cannot be
// queued.
CommandResult stop_monitoring(AppState& app);

// Ends the recording (closing its session) when one is still held, delivers the employee's
// queued rows within the last-delivery bound while their token can, then signs out. Answers
// {"records_waiting": n}: their rows that could not be sent now, queued for their next sign-in
// on this workstation.
CommandResult end_recording_and_logout(AppState& app, std::string_view access_token);

// The session the core holds now, as current_session answers it; when there is none because the
// employee's sign-in was refused while their session is still recorded, that recording as
// refused_recording_session answers it; else null.
CommandResult current_session_or_refused_recording(const AppState& app);

// get_active_session, start_monitoring, stop_monitoring, the no-op send_heartbeat, and "logout"
// and "current_session" as end_recording_and_logout and current_session_or_refused_recording
// (in place of the sign-in commands' own).
void register_session_commands(CommandTable& table, AppState& app,
                               const MonitorPeriods& periods = {});

}  // namespace corvane
