#include "sessions/session_adoption.h"

namespace corvane {

void follow_adopted_session(MonitoringContext& context, SessionState& state,
                            const std::string& replaced_id, const std::string& adopted_id,
                            const std::string& adopted_started_at) {
  if (context.session_id.get() != replaced_id) return;
  state.update([&](SessionSnapshot& s) {
    if (s.session_id && s.session_id != replaced_id) return;
    s.session_id = adopted_id;
    s.started_at = adopted_started_at;
  });
  context.session_id.set(adopted_id);
}

}  // namespace corvane
