#include "commands/status_commands.h"

#include "monitoring/call_tracking.h"
#include "monitoring/monitoring_context.h"
#include "monitoring/presence_detectors.h"
#include "monitoring/window_tracker.h"
#include "platform/workstation_facts.h"

namespace corvane {

void register_status_commands(CommandTable& table, const SessionServices& sessions,
                              BackendStatus backend) {
  // The outbox slot is filled by the start-up routine, after the commands are registered.
  const std::shared_ptr<OutboxStore>* const outbox_slot = &sessions.outbox;
  const std::atomic<bool>* const tracking = &sessions.monitoring.tracking;
  const platform::Workstation* const workstation = &sessions.workstation;
  std::shared_ptr<const MonitoringContext> monitoring = sessions.monitoring.context;
  std::shared_ptr<const WindowTracker> window_tracker = sessions.monitoring.window_tracker;
  table.add(
      {"get_outbox_stats", {}, RunMode::Direct, [outbox_slot](const CommandArgs&) -> CommandResult {
         const auto& outbox = *outbox_slot;
         if (!outbox) return std::unexpected(std::string("Outbox stats error: not open"));
         auto stats = outbox->stats();
         if (!stats) return std::unexpected(stats.error());
         nlohmann::ordered_json out;
         out["pending"] = stats->pending;
         out["failed"] = stats->failed;
         return out;
       }});
  table.add(
      {"get_agent_status",
       {},
       RunMode::Direct,
       [outbox_slot, tracking, workstation, monitoring, window_tracker,
        backend](const CommandArgs&) -> CommandResult {
         const auto& outbox = *outbox_slot;
         nlohmann::ordered_json out;
         out["tracking"] = tracking->load();
         out["hostname"] = read_hostname(*workstation);
         // As the idle loop last found it: the command thread makes no desktop call of its
         // own (the tracking screen asks every 30 s).
         out["presence"] = monitoring->idle_detection_unavailable.load()
                               ? nlohmann::ordered_json(kIdleDetectionUnavailable)
                               : nlohmann::ordered_json("measured");
         // As the lock loop last found it, like the idle detection above.
         out["in_call"] = tracking->load() && monitoring->call.in_call.load();
         out["call_detection"] = monitoring->call.switched_off.load()
                                     ? nlohmann::ordered_json(kCallPresenceSwitchedOff)
                                 : monitoring->call.unavailable.load()
                                     ? nlohmann::ordered_json(kCallDetectionUnavailable)
                                     : nlohmann::ordered_json("measured");
         // Which programs hold the microphone, and which of them make a call (the others
         // are on the built-in or the company's ignore list), for IT to check the list.
         auto capturing = nlohmann::ordered_json::array();
         if (tracking->load()) {
           for (const auto& program : monitoring->call.programs()) {
             nlohmann::ordered_json one;
             one["program"] = program.name;
             one["counts"] = program.counts;
             capturing.push_back(std::move(one));
           }
         }
         out["capturing_programs"] = std::move(capturing);
         // The company's choice as last read from the backend: whether window titles are
         // recorded, or the application's name alone.
         out["record_window_titles"] = window_tracker->record_window_titles.load();
         // Records that could not be written to the queue (disk full, read-only or corrupt
         // file): the tracking screen says that records are not being saved.
         const auto health = outbox ? outbox->write_health() : OutboxWriteHealth{};
         out["outbox_write_failures"] = health.failures;
         out["records_saved"] = !health.failing;
         // Rows still to be delivered, whoever's they are: after a sign-out, what waits on
         // this workstation for its employees' next sign-in.
         const auto waiting =
             outbox ? outbox->count_waiting() : std::expected<std::int64_t, std::string>(0);
         out["records_waiting"] = waiting.value_or(0);
         // Which backend this workstation reports to and who set it, for IT to check.
         // A refused setting is named: the agent then reports to another backend than the
         // one IT configured, and the installer had said nothing.
         out["backend"] = {{"origin", backend.origin},
                           {"source", to_string(backend.source)},
                           {"refused", backend.refusals}};
         // The proxy in use and who named it, for IT to check a workstation that reaches
         // nothing; a proxy's credentials never appear.
         const auto& network = backend.network;
         out["network"] = {
             {"proxy", network.proxy ? nlohmann::ordered_json(*network.proxy) : nullptr},
             {"source", platform::to_string(network.source)},
             {"ca_file", network.ca_file ? nlohmann::ordered_json(*network.ca_file) : nullptr},
             {"refused", network.refusals}};
         return out;
       }});
  table.add(
      {"get_system_info", {}, RunMode::Direct, [workstation](const CommandArgs&) -> CommandResult {
         nlohmann::ordered_json out;
         out["hostname"] = read_hostname(*workstation);
         out["ip_address"] = local_ipv4(*workstation);
         return out;
       }});
}

}  // namespace corvane
