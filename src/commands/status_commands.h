#pragma once

#include "commands/command_table.h"
#include "sessions/session_services.h"

namespace corvane {

// get_outbox_stats, get_agent_status and get_system_info: the queue, the recording and the
// workstation as the sessions and their loops see them.
void register_status_commands(CommandTable& table, const SessionServices& sessions);

}  // namespace corvane
