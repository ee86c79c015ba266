#include "commands/status_commands.h"

#include "monitoring/call_tracking.h"
#include "monitoring/monitoring_context.h"
#include "monitoring/presence_detectors.h"
#include "platform/workstation_facts.h"

namespace corvane {

void register_status_commands(CommandTable& table, AppState& app) {
  table.add({"get_outbox_stats", {}, RunMode::Direct, [&app](const CommandArgs&) -> CommandResult {
               if (!app.outbox) return std::unexpected(std::string("Outbox stats error: not open"));
               auto stats = app.outbox->stats();
               if (!stats) return std::unexpected(stats.error());
               nlohmann::ordered_json out;
               out["pending"] = stats->pending;
               out["failed"] = stats->failed;
               return out;
             }});
  table.add({"get_agent_status", {}, RunMode::Direct, [&app](const CommandArgs&) -> CommandResult {
               nlohmann::ordered_json out;
               out["tracking"] = app.tracking.load();
               out["hostname"] = read_hostname(app.platform.workstation);
               // As the idle loop last found it: the command thread makes no desktop call of its
               // own (the tracking screen asks every 30 s).
               out["presence"] = app.monitoring->idle_detection_unavailable.load()
                                     ? nlohmann::ordered_json(kIdleDetectionUnavailable)
                                     : nlohmann::ordered_json("measured");
               // As the lock loop last found it, like the idle detection above.
               out["in_call"] = app.tracking.load() && app.monitoring->call.in_call.load();
               out["call_detection"] = app.monitoring->call.unavailable.load()
                                           ? nlohmann::ordered_json(kCallDetectionUnavailable)
                                           : nlohmann::ordered_json("measured");
               // Records that could not be written to the queue (disk full, read-only or corrupt
               // file): the tracking screen says that records are not being saved.
               const auto health = app.outbox ? app.outbox->write_health() : OutboxWriteHealth{};
               out["outbox_write_failures"] = health.failures;
               out["records_saved"] = !health.failing;
               // Rows still to be delivered, whoever's they are: after a sign-out, what waits on
               // this workstation for its employees' next sign-in.
               const auto waiting = app.outbox ? app.outbox->count_waiting()
                                               : std::expected<std::int64_t, std::string>(0);
               out["records_waiting"] = waiting.value_or(0);
               return out;
             }});
  table.add({"get_system_info", {}, RunMode::Direct, [&app](const CommandArgs&) -> CommandResult {
               nlohmann::ordered_json out;
               out["hostname"] = read_hostname(app.platform.workstation);
               out["ip_address"] = local_ipv4(app.platform.workstation);
               return out;
             }});
}

}  // namespace corvane
