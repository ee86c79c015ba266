#include "monitoring/activity_events.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "backend/request_parts.h"
#include "monitoring/call_tracking.h"
#include "outbox/store.h"
#include "platform/uuid.h"
#include "util/time_format.h"

namespace corvane {

bool queue_period_event(OutboxStore& outbox, const MonitoringContext& context,
                        std::string_view session_id, std::string_view event_type,
                        const ClockReading& start, const ClockReading& end,
                        std::int64_t duration_seconds) {
  const auto id = platform::new_uuid_v4();
  const nlohmann::json payload{{"id", id},
                               {"work_session_id", session_id},
                               {"event_type", event_type},
                               {"started_at", format_rfc3339_utc(start.wall)},
                               {"ended_at", format_rfc3339_utc(end.wall)},
                               {"duration_seconds", duration_seconds}};
  return outbox
      .enqueue("activity_events", "INSERT", id, compact_json(payload),
               context.user_id.get().value_or(""))
      .has_value();
}

void record_inactivity_event(std::string_view session_id, std::string_view event_type,
                             const ClockReading& start, const ClockReading& end,
                             OutboxStore* outbox, MonitoringContext& context) {
  const auto length = end.monotonic - start.monotonic;
  if (length < std::chrono::seconds{1}) return;
  const auto duration = context.count_period(event_type, length);
  if (outbox == nullptr) return;
  // The session's totals count what was stored, so that they always equal its events' sum; a
  // failed write is reported by the store and shown to the employee.
  if (!queue_period_event(*outbox, context, session_id, event_type, start, end,
                          static_cast<std::int64_t>(duration))) {
    context.uncount_period(event_type, length, duration);
  }
}

void flush_inactivity(std::string_view session_id, MonitoringContext& context,
                      OutboxStore* outbox) {
  flush_inactivity(session_id, context, outbox, context.clock().now());
}

void flush_inactivity(std::string_view session_id, MonitoringContext& context, OutboxStore* outbox,
                      const ClockReading& end) {
  flush_call(context, outbox, end);
  if (const auto open = context.take_open_period(end)) {
    record_inactivity_event(session_id, open->event_type, open->started_at, open->ended_at, outbox,
                            context);
  }
}

}  // namespace corvane
