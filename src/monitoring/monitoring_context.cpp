#include "monitoring/monitoring_context.h"

namespace corvane {

void MonitoringContext::reset_for_session() {
  activity_state.set(ActivityState::Active);
  idle_started_at.set(std::nullopt);
  locked_started_at.set(std::nullopt);
  inactive_since.set(std::nullopt);
  const auto now = clock_.now_utc();
  last_activity_at.set(now);
  session_date.set(clock_.local_date(now));
  active_seconds.store(0);
  idle_seconds.store(0);
  locked_seconds.store(0);
}

}  // namespace corvane
