#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "commands/command_table.h"
#include "outbox/store.h"
#include "record/event_relay.h"
#include "record/export_destination.h"
#include "token_manager/token_manager.h"
#include "util/clock.h"
#include "util/stop_signal.h"

namespace corvane {

// What the employee's own record commands read.
struct RecordSources {
  const BackendConfig& backend;
  const Clock& clock;
  OutboxStore* outbox = nullptr;       // none before start-up opened it
  std::optional<std::string> user_id;  // the signed-in employee, when known
  // Whether window titles are recorded now (the company's choice), when known.
  std::optional<bool> record_window_titles = std::nullopt;
};

// The day's record (backend rows merged with the queued ones; offline, the queued ones alone).
CommandResult get_day_record(const RecordSources& sources, std::string_view date,
                             std::string_view access_token);
// What waits on this workstation for the employee.
CommandResult get_local_queue_state(const RecordSources& sources);
// The monitoring policy in force and when the employee signed their consent; null when none is
// known.
CommandResult get_signed_policy(const RecordSources& sources, std::string_view access_token);
// Writes the export to `path`, which must be the path the save dialog has just returned. A stop
// requested through `cancel` (the agent's exit) ends it with an error, leaving no file behind.
CommandResult export_my_data(const RecordSources& sources, EventSink& events,
                             ExportDestinations& destinations, std::string_view access_token,
                             std::string_view format, std::string_view path,
                             const StopSignal* cancel = nullptr);

// What the record commands are registered with.
struct RecordServices {
  const BackendConfig& backend;
  const Clock& clock;
  // The process's slot, filled by the start-up routine.
  const std::shared_ptr<OutboxStore>& outbox;
  std::shared_ptr<TokenManager> tokens;
  // Where the window shell's save dialog lets an export write.
  ExportDestinations& destinations;
  // Where the commands' events ("export-progress") go.
  EventSink& events;
  // The window tracker's copy of the company's choice; none where nothing tracks windows.
  const std::atomic<bool>* record_window_titles = nullptr;
};

// get_day_record, get_local_queue_state, get_signed_policy, export_my_data.
void register_record_commands(CommandTable& table, const RecordServices& services);

}  // namespace corvane
