#include "monitoring/heartbeat_flusher.h"

#include <nlohmann/json.hpp>

#include "backend/request_parts.h"
#include "platform/uuid.h"
#include "util/time_format.h"

namespace corvane {

bool heartbeat_flusher_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  HeartbeatCounters& counters = *services.counters;
  const auto session_id = services.context->session_id.get();
  if (!session_id) {
    counters.mouse_movements.exchange(0);
    counters.keyboard_strokes.exchange(0);
    return true;
  }
  const auto state = services.context->activity_state.get();
  const auto mouse = counters.mouse_movements.exchange(0);
  const auto keys = counters.keyboard_strokes.exchange(0);
  if (state != ActivityState::Active || (mouse == 0 && keys == 0) || !services.outbox) return true;

  const auto id = platform::new_uuid_v4();
  const nlohmann::json payload{{"id", id},
                               {"work_session_id", *session_id},
                               {"recorded_at", format_rfc3339_utc(services.clock.now_utc())},
                               {"mouse_movements_count", mouse},
                               {"keyboard_strokes_count", keys}};
  (void)services.outbox->enqueue("activity_heartbeats", "INSERT", id, compact_json(payload),
                                 services.context->user_id.get().value_or(""));
  return true;
}

}  // namespace corvane
