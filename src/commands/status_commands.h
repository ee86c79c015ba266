#pragma once

#include <string>
#include <vector>

#include "backend/backend_choice.h"
#include "commands/command_table.h"
#include "platform/network_route.h"
#include "sessions/session_services.h"

namespace corvane {

// The backend this workstation reports to, and where that was set (never the key).
struct BackendStatus {
  std::string origin;
  BackendSource source = BackendSource::Compiled;
  // The settings refused on the way to it, one line each (as the start-up log has them).
  std::vector<std::string> refusals{};
  // How requests to it leave the workstation: proxy (never its credentials), source, CA file.
  platform::NetworkRoute network{};
};

// get_outbox_stats, get_agent_status and get_system_info: the queue, the recording and the
// workstation as the sessions and their loops see them, and the backend in use.
void register_status_commands(CommandTable& table, const SessionServices& sessions,
                              BackendStatus backend);

}  // namespace corvane
