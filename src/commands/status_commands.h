#pragma once

#include "app/app_state.h"
#include "commands/command_table.h"

namespace corvane {

// get_outbox_stats, get_agent_status and get_system_info.
void register_status_commands(CommandTable& table, AppState& app);

}  // namespace corvane
